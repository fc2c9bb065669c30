#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// One recognized word with its timing, in seconds from the start of the recording.
struct Word {
    std::string text;
    double start{};
    double end{};

    bool operator==(const Word&) const = default;
};

// JSON form: {"end": number, "start": number, "text": string}; other keys are ignored.
void to_json(nlohmann::json& json, const Word& word);
void from_json(const nlohmann::json& json, Word& word);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Word> {
    std::size_t operator()(const quorvel::Word& word) const noexcept;
};
