#pragma once

#include <string>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/Speaker.hpp"

namespace quorvel {

// The stored name of a speaker in a meeting, else its default label.
inline std::string speakerLabel(const MeetingStore::SpeakerNames& names, const Uuid& meetingID,
                                const std::string& key) {
    if (const auto meeting = names.find(meetingID); meeting != names.end()) {
        if (const auto name = meeting->second.find(key); name != meeting->second.end()) {
            return name->second;
        }
    }
    return Speaker::defaultName(key);
}

}  // namespace quorvel
