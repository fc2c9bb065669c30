/*
 * A plain value for one segment of a meeting's transcript, with JSON conversion and a hash that
 * lets it be a key in unordered containers.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/library/Word.hpp"

namespace quorvel {

// One stored transcript line; `id` is its row id and identifier.
struct TranscriptSegment {
    std::int64_t id{};
    Uuid meetingID;
    int index{};
    double start{};
    double end{};
    std::string speakerKey;
    std::string text;
    std::vector<Word> words;

    // Compares all fields, not the id alone: the same row with an edited text is a different
    // value.
    bool operator==(const TranscriptSegment&) const = default;
};

void to_json(nlohmann::json& json, const TranscriptSegment& segment);
void from_json(const nlohmann::json& json, TranscriptSegment& segment);

}  // namespace quorvel

template <>
struct std::hash<quorvel::TranscriptSegment> {
    std::size_t operator()(const quorvel::TranscriptSegment& segment) const noexcept;
};
