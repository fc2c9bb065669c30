/*
 * Opens and parses a model's JSON file, turning failures to open, parse or find an object into
 * ModelLoadErrors that share one prefix.
 */
#include "Platform/speech/ModelJson.hpp"

#include "Platform/json/BoundedJson.hpp"
#include "Platform/json/JsonReadError.hpp"
#include "Platform/speech/ModelLoadError.hpp"

#include <fstream>

namespace quorvel::platform::ModelJson {

nlohmann::json readObject(const std::filesystem::path& file, const std::string& role) {
    const std::string unusable = role + " " + file.string() + " is unusable: ";
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw ModelLoadError(unusable + "it cannot be opened.");
    nlohmann::json json;
    try {
        json = BoundedJson::parse(stream);
    } catch (const JsonReadError& error) {
        // Other exception types from the parser pass through unchanged.
        throw ModelLoadError(unusable + error.what() + ".");
    }
    // A top-level array such as [1, 2] parses but is refused here, so callers can look up keys
    // directly.
    if (!json.is_object()) throw ModelLoadError(unusable + "it is not JSON.");
    return json;
}

}  // namespace quorvel::platform::ModelJson
