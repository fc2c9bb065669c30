#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// One speaker of one meeting; `key` identifies it within that meeting only.
struct Speaker {
    Uuid meetingID;
    std::string key;
    std::string name;
    bool isUserNamed{};
    bool isRecognized{};
    int colorIndex{};
    std::optional<std::vector<float>> embedding;

    bool operator==(const Speaker&) const = default;

    // The label of a speaker without a name of their own: "Speaker " and the key from its first
    // number character on ("S1" gives "Speaker 1"), or "Speaker" when the key holds no number.
    static std::string defaultName(std::string_view key);
};

void to_json(nlohmann::json& json, const Speaker& speaker);
void from_json(const nlohmann::json& json, Speaker& speaker);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Speaker> {
    std::size_t operator()(const quorvel::Speaker& speaker) const noexcept;
};
