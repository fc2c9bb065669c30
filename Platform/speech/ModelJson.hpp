#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quorvel::platform::ModelJson {

// The JSON object a model's configuration or tokenizer file holds. Throws ModelLoadError "<role>
// <file> is unusable: it cannot be opened." or "…: it is not JSON." (or why else the JSON reader
// refused it); `role` is such as "The tokenizer".
nlohmann::json readObject(const std::filesystem::path& file, const std::string& role);

}  // namespace quorvel::platform::ModelJson
