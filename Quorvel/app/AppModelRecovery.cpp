#include <cmath>

#include "Platform/audio/CaptureError.hpp"
#include "Platform/media/MediaProbe.hpp"
#include "Platform/media/RecordingMixdown.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/FileCreationDate.hpp"
#include "Quorvel/capture/SessionRecord.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {
namespace {

constexpr std::string_view defaultTitlePrefix = "Meeting \u2013 ";
constexpr std::string_view recoveredTitlePrefix = "Recovered recording \u2013 ";

// An AAC mix is longer than its source by the encoder's padding, at most a frame or two.
constexpr double mixLengthTolerance = 0.1;

// What the worker hands back for one session.
struct MixdownOutcome {
    std::optional<double> duration;
    bool nothingRecorded = false;
};

// The date as a recorded meeting's default title gives it.
std::string recordingDate(Date date) {
    auto title = RecordingNaming::defaultTitle(date, MeetingSource::recorded);
    for (auto at = title.find(defaultTitlePrefix); at != std::string::npos; at = title.find(defaultTitlePrefix))
        title.erase(at, defaultTitlePrefix.size());
    return title;
}

std::string recoveredTitle(Date date) { return std::string(recoveredTitlePrefix) + recordingDate(date); }

// Whether `audio` is the whole mix of the session: a file that opens as audio, as long as the
// session's parts. A mix cut short, or another recording's, is not.
bool holdsTheMix(const std::filesystem::path& audio, const platform::CaptureFiles& session) {
    const platform::MediaInfo info = platform::MediaProbe::probe(audio);
    const double length = platform::RecordingMixdown::length(session);
    return info.audioStreams > 0 && length > 0 && std::abs(info.duration - length) <= mixLengthTolerance;
}

}  // namespace

std::string AppModel::recordingNotRecoveredText(Date date) {
    return "The recording interrupted on " + recordingDate(date) +
           " held no audio that could be recovered, so it was removed.";
}

void AppModel::tellNothingRecovered(Date date) {
    showAlert(recordingNotRecoveredTitle, recordingNotRecoveredText(date));
}

void AppModel::recoverInterruptedRecordings(const std::vector<platform::CaptureFiles>& sessions,
                                            std::function<void()> done) {
    recoverNext(std::make_shared<std::vector<platform::CaptureFiles>>(sessions), 0, std::move(done));
}

void AppModel::recoverNext(std::shared_ptr<std::vector<platform::CaptureFiles>> sessions, std::size_t next,
                           std::function<void()> done) {
    // At the end the sessions not begun yet wait for the next start.
    if (shuttingDown_) return;
    if (next == sessions->size()) {
        reloadLibrary();
        if (done) done();
        return;
    }
    const auto session = (*sessions)[next];
    const auto skip = [&] { recoverNext(sessions, next + 1, std::move(done)); };
    std::error_code ignored;
    // Held until this session is done with: another copy of the program may be recording into the
    // folder, saving it or recovering it too.
    auto lock =
        std::make_shared<std::optional<platform::FileLock>>(platform::AudioCaptureSession::lockFolder(session.folder));
    if (!*lock || !(*lock)->excludesOthers() || !std::filesystem::exists(session.microphone, ignored)) return skip();
    if (const auto record = SessionRecord::read(session.folder)) {
        const auto named = folders_.audioFolder() / record->audioFileName;
        const auto namedPath = std::string(LibraryFolders::audioFolderName) + "/" + record->audioFileName;
        std::optional<Meeting> stored;
        bool namedInUse = true;
        try {
            stored = store_->meeting(record->meetingID);
            namedInUse = audioFileInUse(namedPath);
        } catch (const std::exception&) {
            return skip();  // unknown whether it is stored: the next start looks again
        }
        // Killed after its meeting was stored: nothing is left to do but remove the folder.
        if (stored && stored->audioFile == namedPath && holdsTheMix(named, session)) {
            SessionRecord::removeFolder(session.folder);
            return skip();
        }
        // Otherwise the recording becomes a new meeting, and the file the record names goes unless a
        // meeting has it: a save killed before its insert may have finished it for nothing.
        if (!namedInUse) std::filesystem::remove(named, ignored);
    }
    const SessionRecord record{Uuid::random(), Uuid::random().string() + ".m4a"};
    const auto destination = folders_.audioFolder() / record.audioFileName;
    SessionRecord::write(session.folder, record);
    const Date date = fileCreationDate(session.microphone).value_or(now());
    runInBackground(
        [session, destination] {
            MixdownOutcome outcome;
            try {
                outcome.duration = platform::AudioCaptureSession::mixdown(session, destination);
            } catch (const platform::CaptureError& error) {
                outcome.nothingRecorded = error.kind() == platform::CaptureError::Kind::nothingRecorded;
            } catch (const std::exception&) {
            }
            return outcome;
        },
        [this, sessions, next, done = std::move(done), session, lock, record, destination,
         date](MixdownOutcome outcome) {
            std::error_code ignored;
            if (outcome.duration) {
                const auto id = record.meetingID;
                try {
                    store_->insert(
                        newMeeting(id, recoveredTitle(date), date, *outcome.duration, MeetingSource::recorded,
                                   std::string(LibraryFolders::audioFolderName) + "/" + destination.filename().string(),
                                   std::nullopt, now()));
                    SessionRecord::removeFolder(session.folder);
                } catch (const std::exception&) {
                    // The session stays for the next start; only this attempt's mix goes.
                    std::filesystem::remove(destination, ignored);
                }
                // A meeting that was not stored is skipped by the processor; at the end it waits for the next start.
                if (!shuttingDown_) processor_->enqueue(id);
            } else if (outcome.nothingRecorded) {
                // Nothing to recover now or ever: trying again at every start would only fail again.
                std::filesystem::remove_all(session.folder, ignored);
                tellNothingRecovered(date);
            }
            recoverNext(sessions, next + 1, done);
        },
        0);
}

}  // namespace quorvel
