#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// An action item as an insights generator produces it, before it has an identity or a meeting.
struct ActionItemDraft {
    std::string text;
    std::optional<std::string> owner;
    std::optional<std::string> ownerSpeakerKey;
    std::optional<Date> dueDate;
    std::optional<std::string> duePhrase;
    double timestamp{};

    bool operator==(const ActionItemDraft&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::ActionItemDraft> {
    std::size_t operator()(const quorvel::ActionItemDraft& draft) const noexcept {
        return quorvel::hashFields(draft.text, draft.owner, draft.ownerSpeakerKey, draft.dueDate, draft.duePhrase,
                                   draft.timestamp);
    }
};
