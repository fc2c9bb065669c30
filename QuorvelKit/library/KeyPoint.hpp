#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// One key point of a meeting and where in the recording it was said.
struct KeyPoint {
    std::string text;
    double timestamp{};

    bool operator==(const KeyPoint&) const = default;
};

// JSON form: {"text": string, "timestamp": number}; other keys are ignored.
void to_json(nlohmann::json& json, const KeyPoint& keyPoint);
void from_json(const nlohmann::json& json, KeyPoint& keyPoint);

}  // namespace quorvel

template <>
struct std::hash<quorvel::KeyPoint> {
    std::size_t operator()(const quorvel::KeyPoint& keyPoint) const noexcept;
};
