#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "QuorvelKit/library/MeetingSource.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// The files handed over for import whose meetings are not stored yet, kept in the library itself, so
// that what a quit or a kill left undone is imported at the next start instead of being forgotten. Lives
// on the GUI thread. A failure to keep the list costs only that: the imports go on.
class ImportQueue {
public:
    static constexpr const char* metadataKey = "importQueue";
    // Beyond this the kept list is taken for damaged and read as empty.
    static constexpr std::size_t maxTextBytes = 16 << 20;

    struct Entry {
        Uuid id;  // of the meeting that the file is to become
        MeetingSource source{};
        std::filesystem::path file;  // by its bytes
        bool operator==(const Entry&) const = default;
    };

    // Reads what an earlier run left.
    explicit ImportQueue(MeetingStore& store);

    const std::vector<Entry>& entries() const { return entries_; }
    void add(const std::vector<Entry>& entries);
    // Entries of other ids stay.
    void remove(const std::vector<Uuid>& ids);
    // Once: what an earlier run left, without the files whose meetings `isStored` finds in the library,
    // each under a new id, so that a copy which a kill left under its old one never stands in the way.
    std::vector<Entry> takeUp(const std::function<bool(const Uuid&)>& isStored);

private:
    void keep();

    MeetingStore& store_;
    std::vector<Entry> entries_;
    std::vector<Uuid> leftBefore_;  // the ids of what an earlier run left, until it is taken up
};

}  // namespace quorvel
