#include "QuorvelKit/library/MeetingStore.hpp"

#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

using store_sql::meetingColumns;

namespace {

std::optional<std::string_view> originName(const std::optional<InsightsOrigin>& origin) {
    if (!origin) return std::nullopt;
    return caseName(*origin);
}

}  // namespace

MeetingStore::MeetingStore(const std::string& path) : MeetingStore(std::make_unique<SQLiteDatabase>(path)) {}

MeetingStore::MeetingStore(std::unique_ptr<SQLiteDatabase> database) : database_(std::move(database)) { migrate(); }

std::unique_ptr<MeetingStore> MeetingStore::inMemory() {
    return std::make_unique<MeetingStore>(SQLiteDatabase::inMemory());
}

Uuid MeetingStore::addObserver(Observer observer) {
    const Uuid token = Uuid::random();
    std::lock_guard guard(observersLock_);
    observers_.emplace(token, std::move(observer));
    return token;
}

void MeetingStore::removeObserver(const Uuid& token) {
    std::lock_guard guard(observersLock_);
    observers_.erase(token);
}

void MeetingStore::notify(const Change& change) {
    // Observers run on a copy, without the lock, so they may add or remove observers themselves.
    std::vector<Observer> current;
    {
        std::lock_guard guard(observersLock_);
        current.reserve(observers_.size());
        for (const auto& [token, observer] : observers_) current.push_back(observer);
    }
    for (const auto& observer : current) observer(change);
}

void MeetingStore::insert(const Meeting& meeting) {
    database_->execute(
        "INSERT INTO meetings (" + meetingColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {meeting.id, meeting.title, meeting.date, meeting.duration, caseName(meeting.source), meeting.audioFile,
         meeting.originalFileName, caseName(meeting.status), meeting.progress, meeting.errorMessage, meeting.summary,
         encodeKeyPoints(meeting.keyPoints), encodeTopics(meeting.topics), originName(meeting.insightsOrigin),
         meeting.insightsNote, meeting.language, meeting.createdAt, meeting.updatedAt});
    notify(Change::library());
}

void MeetingStore::update(const Meeting& meeting) {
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
    if (trimmed.empty()) return;
    database_->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", {trimmed, Date::now(), id});
    notify(Change::meeting(id));
}

std::optional<Meeting> MeetingStore::meeting(const Uuid& id) {
    auto meetings = database_->query("SELECT " + meetingColumns + " FROM meetings WHERE id = ?", {id}, readMeeting);
    if (meetings.empty()) return std::nullopt;
    return std::move(meetings.front());
}

void MeetingStore::deleteMeeting(const Uuid& id) {
    database_->execute("DELETE FROM meetings WHERE id = ?", {id});
    notify(Change::library());
}

std::vector<Uuid> MeetingStore::pendingMeetingIDs() {
    return database_->query("SELECT id FROM meetings WHERE status NOT IN ('ready', 'failed') ORDER BY created_at", {},
                            [](const SQLRow& row) { return row.uuid(0); });
}

}  // namespace quorvel
