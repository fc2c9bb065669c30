#include "Platform/speech/ModelJson.hpp"

#include "Platform/speech/ModelLoadError.hpp"

#include <fstream>

namespace quorvel::platform::ModelJson {

nlohmann::json readObject(const std::filesystem::path& file, const std::string& role) {
    const std::string unusable = role + " " + file.string() + " is unusable: ";
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw ModelLoadError(unusable + "it cannot be opened.");
    nlohmann::json json = nlohmann::json::parse(stream, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw ModelLoadError(unusable + "it is not JSON.");
    return json;
}

}  // namespace quorvel::platform::ModelJson
