/*
 * Stores meetings in a SQLite table and tells observers about changes. Each writing method runs
 * its statement first and calls notify last, so an observer that reads the store finds the new
 * state. Observers are called on the writing thread, before the method returns. The observer list,
 * the removed flags and the lists of running calls share observersLock_, which is never held while
 * an observer runs.
 */
#include "QuorvelKit/library/MeetingStore.hpp"

#include <algorithm>
#include <thread>

#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

using store_sql::meetingColumns;

namespace {

// The view stays valid after the return because caseName hands out string literals.
std::optional<std::string_view> originName(const std::optional<InsightsOrigin>& origin) {
    if (!origin) return std::nullopt;
    return caseName(*origin);
}

}  // namespace

MeetingStore::MeetingStore(const std::string& path) : MeetingStore(std::make_unique<SQLiteDatabase>(path)) {}

// The other constructor and inMemory() both end up here, so no caller gets a store before
// migrate() and openVectorPacks() have run, in that order.
MeetingStore::MeetingStore(std::unique_ptr<SQLiteDatabase> database) : database_(std::move(database)) {
    migrate();
    openVectorPacks();
}

std::unique_ptr<MeetingStore> MeetingStore::inMemory() {
    return std::make_unique<MeetingStore>(SQLiteDatabase::inMemory());
}

// Held by shared_ptr so that a notify already under way keeps its entry alive after removeObserver
// has erased it from the map.
struct MeetingStore::ObserverEntry {
    Observer observer;
    bool removed = false;
    std::vector<std::thread::id> callers;  // one per call in flight
};

Uuid MeetingStore::addObserver(Observer observer) {
    const Uuid token = Uuid::random();
    auto entry = std::make_shared<ObserverEntry>();
    entry->observer = std::move(observer);
    std::lock_guard guard(observersLock_);
    observers_.emplace(token, std::move(entry));
    return token;
}

void MeetingStore::removeObserver(const Uuid& token) {
    std::unique_lock guard(observersLock_);
    const auto found = observers_.find(token);
    if (found == observers_.end()) return;
    const std::shared_ptr<ObserverEntry> entry = found->second;
    observers_.erase(found);
    // Erasing hides the entry from later notifications; the flag stops those that copied the list
    // earlier but have not reached this entry yet.
    entry->removed = true;
    // The wait releases the lock, so the calls it waits for can still add or remove observers.
    // Calls on this thread are not waited for: they are the caller's own.
    const auto self = std::this_thread::get_id();
    // With callers {A, B} and a removal made from A's own observer call, this waits until B is
    // gone and returns while A is still listed. With no calls in flight it returns at once.
    observerCallEnded_.wait(guard, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(), [&](auto id) { return id == self; });
    });
}

void MeetingStore::notify(const Change& change) {
    // Observers run on a copy, without the lock, so they may add or remove observers themselves.
    std::vector<std::shared_ptr<ObserverEntry>> current;
    {
        std::lock_guard guard(observersLock_);
        current.reserve(observers_.size());
        for (const auto& [token, entry] : observers_) current.push_back(entry);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& entry : current) {
        {
            std::lock_guard guard(observersLock_);
            // The check and the registration below share one hold of the lock, so a removal either
            // stops this call or sees it in callers and waits for it.
            if (entry->removed) continue;
            entry->callers.push_back(self);
        }
        const auto endCall = [&] {
            {
                std::lock_guard guard(observersLock_);
                // Erases one occurrence only: an observer that writes to the store causes a nested
                // notify, which can list the same thread twice.
                entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
            }
            observerCallEnded_.notify_all();
        };
        try {
            entry->observer(change);
        } catch (...) {
            // Needed on this path too, or a later removeObserver on another thread would wait
            // forever. The exception then reaches the writing method's caller, and the remaining
            // observers are not called.
            endCall();
            throw;
        }
        endCall();
    }
}

void MeetingStore::insert(const Meeting& meeting) {
    // The values are bound by position, so their order has to match meetingColumns. Both createdAt
    // and updatedAt are stored as given.
    database_->execute(
        "INSERT INTO meetings (" + meetingColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {meeting.id, meeting.title, meeting.date, meeting.duration, caseName(meeting.source), meeting.audioFile,
         meeting.originalFileName, caseName(meeting.status), meeting.progress, meeting.errorMessage, meeting.summary,
         encodeKeyPoints(meeting.keyPoints), encodeTopics(meeting.topics), originName(meeting.insightsOrigin),
         meeting.insightsNote, meeting.language, meeting.createdAt, meeting.updatedAt});
    notify(Change::library());
}

void MeetingStore::update(const Meeting& meeting) {
    // Leaves created_at alone and stamps updated_at with the current time, so the meeting's own
    // createdAt and updatedAt are ignored.
    database_->execute(
        "UPDATE meetings SET title = ?, date = ?, duration = ?, source = ?, audio_file = ?, original_name = ?, "
        "status = ?, progress = ?, error = ?, summary = ?, key_points = ?, topics = ?, insights_origin = ?, "
        "insights_note = ?, language = ?, updated_at = ? WHERE id = ?",
        {meeting.title, meeting.date, meeting.duration, caseName(meeting.source), meeting.audioFile,
         meeting.originalFileName, caseName(meeting.status), meeting.progress, meeting.errorMessage, meeting.summary,
         encodeKeyPoints(meeting.keyPoints), encodeTopics(meeting.topics), originName(meeting.insightsOrigin),
         meeting.insightsNote, meeting.language, Date::now(), meeting.id});
    notify(Change::meeting(meeting.id));
}

void MeetingStore::updateStatus(const Uuid& id, ProcessingStatus status, double progress,
                                const std::optional<std::string>& errorMessage) {
    // Touches only the processing columns, so a title changed in the meantime survives. The error
    // is overwritten on each call, and an earlier message does not outlast a call without one.
    database_->execute("UPDATE meetings SET status = ?, progress = ?, error = ?, updated_at = ? WHERE id = ?",
                       {caseName(status), progress, errorMessage, Date::now(), id});
    notify(Change::meeting(id));
}

void MeetingStore::updateDurationAndLanguage(const Uuid& id, double duration,
                                             const std::optional<std::string>& language) {
    database_->execute("UPDATE meetings SET duration = ?, language = ?, updated_at = ? WHERE id = ?",
                       {duration, language, Date::now(), id});
    notify(Change::meeting(id));
}

void MeetingStore::rename(const Uuid& id, std::string_view title) {
    const std::string trimmed(Unicode::trimmed(title));
    // A title that is empty after trimming keeps the old one, with no write and no notification.
    if (trimmed.empty()) return;
    database_->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", {trimmed, Date::now(), id});
    notify(Change::meeting(id));
}

std::optional<Meeting> MeetingStore::meeting(const Uuid& id) {
    auto meetings = read("SELECT " + meetingColumns + " FROM meetings WHERE id = ?", {id}, readMeeting);
    if (meetings.empty()) return std::nullopt;
    return std::move(meetings.front());
}

void MeetingStore::deleteMeeting(const Uuid& id) {
    database_->execute("DELETE FROM meetings WHERE id = ?", {id});
    packs_->remove({id});
    // Announced as a library change, like an insert, and only after the row and the packs' entry
    // have been removed.
    notify(Change::library());
}

std::vector<Uuid> MeetingStore::pendingMeetingIDs() {
    // The two literals must equal the case names that updateStatus stores; any other status counts
    // as pending. Oldest meetings come first.
    return read("SELECT id FROM meetings WHERE status NOT IN ('ready', 'failed') ORDER BY created_at", {},
                [](const SQLRow& row) { return row.uuid(0); });
}

}  // namespace quorvel
