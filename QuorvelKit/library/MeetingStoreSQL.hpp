#pragma once

#include <cstddef>
#include <string>

// Column lists and SQL pieces shared by the store's source files; not for use outside the store.
namespace quorvel::store_sql {

// Every column of `meetings`, in table order (the order readMeeting reads).
inline const std::string meetingColumns =
    "id, title, date, duration, source, audio_file, original_name, status, progress, error, summary, key_points, "
    "topics, insights_origin, insights_note, language, created_at, updated_at";

// Every column of `segments` but the embedding (the order readSegment reads).
inline const std::string segmentColumns = "id, meeting_id, idx, start, end, speaker_key, text, words";
// The same without the word timings (the order readSegmentText reads).
inline const std::string segmentTextColumns = "id, meeting_id, idx, start, end, speaker_key, text";

// Every column of `action_items` but the position (the order readActionItem reads).
inline const std::string actionItemColumns =
    "id, meeting_id, text, owner, owner_speaker, due_date, due_phrase, timestamp, done, reminder_id, origin";

// Ids per IN list when reading segments by id.
inline constexpr std::size_t segmentSliceSize = 400;

// "?,?,?" for an IN list of `count` values.
inline std::string markers(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
    return text;
}

}  // namespace quorvel::store_sql
