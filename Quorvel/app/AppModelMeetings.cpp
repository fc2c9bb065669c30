#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/PendingDelete.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/VoiceMemory.hpp"

namespace quorvel {

void AppModel::toggleRecording() { recorder_->toggle(settings_->recordSystemAudio()); }

void AppModel::rename(const Uuid& meetingID, const QString& title) {
    const auto trimmed = title.trimmed();
    if (trimmed.isEmpty()) return;
    try {
        store_->rename(meetingID, trimmed.toStdString());
    } catch (const std::exception&) {
        // The old title stays; the list shows it.
    }
}

void AppModel::deleteMeeting(const Uuid& meetingID) {
    const auto found = meeting(meetingID);
    if (!found) return;
    if (player_->meetingID() == meetingID) player_->stop();
    if (selectedMeetingID_ == meetingID) setSelectedMeetingID(std::nullopt);
    // Marked first, so that a kill after the row went still lets the next start remove the audio.
    const auto audio = audioLocation(*found);
    std::shared_ptr<PendingDelete> pending;
    if (audio) {
        try {
            pending = std::make_shared<PendingDelete>(*audio);
        } catch (const std::system_error&) {
            // Missing, or not ours to lock: removed by its name once the row is gone.
        }
    }
    std::optional<std::string> failure;
    try {
        store_->deleteMeeting(meetingID);
    } catch (const std::exception& error) {
        // The meeting stays, and so does its audio: the mark goes.
        failure = error.what();
    }
    const bool deleted = !failure;
    if (deleted && pending) {
        // The file goes once the row's removal is on the disk, so that a power cut never leaves the
        // meeting without its audio; both wait for the disk.
        writeInTurn(
            [this, pending] {
                store_->syncNow();
                pending->finish();
                return true;
            },
            [](bool) {});
    } else if (deleted && audio) {
        std::error_code ignored;
        std::filesystem::remove(*audio, ignored);
    }
    std::erase_if(searchResults_, [&](const SearchHit& hit) { return hit.meetingID == meetingID; });
    emit searchResultsChanged();
    reloadLibrary();
    if (failure) showAlert(deleteMeetingFailedTitle, *failure);
}

void AppModel::revealInFinder(const Uuid& meetingID) {
    const auto found = meeting(meetingID);
    if (!found) return;
    if (const auto audio = audioLocation(*found)) desktop_->revealFile(*audio);
}

void AppModel::renameSpeaker(const Uuid& meetingID, const std::string& key, const QString& name) {
    const auto trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    try {
        store_->renameSpeaker(meetingID, key, trimmed.toStdString());
    } catch (const std::exception& error) {
        return showAlert(renameSpeakerFailedTitle, error.what());
    }
    propagateVoices();
    // Summaries written on the device quote speaker names; Claude's are left as they are.
    const auto found = meeting(meetingID);
    if (found && found->insightsOrigin == InsightsOrigin::onDevice)
        QMetaObject::invokeMethod(
            this, [this, meetingID] { refreshInsights(meetingID); }, Qt::QueuedConnection);
}

void AppModel::refreshInsights(const Uuid& meetingID) { processor_->regenerateInsights(meetingID); }

void AppModel::forgetVoice(const std::string& name) {
    try {
        store_->forgetVoice(name);
    } catch (const std::exception&) {
        // The voice stays in the list; the reload below shows that.
    }
    reloadLibrary();
}

void AppModel::transcribeAgain(const Uuid& meetingID) { processor_->enqueue(meetingID); }

void AppModel::setActionItemDone(const Uuid& itemID, const Uuid& meetingID, bool done) {
    try {
        store_->setActionItemDone(itemID, meetingID, done);
    } catch (const std::exception&) {
        // The row goes on showing the stored state.
    }
}

void AppModel::propagateVoices() {
    std::vector<VoiceProfile> profiles;
    std::vector<MeetingStore::UnnamedSpeakerEmbedding> unnamed;
    try {
        profiles = VoiceMemory::profiles(store_->namedVoiceSamples());
        const bool canRecognize = std::any_of(profiles.begin(), profiles.end(), [](const VoiceProfile& profile) {
            return profile.meetingCount >= VoiceMemory::minimumMeetings;
        });
        if (!canRecognize) return;
        unnamed = store_->unnamedSpeakerEmbeddings();
    } catch (const std::exception&) {
        return;
    }
    std::unordered_map<Uuid, std::vector<VoiceMemory::SpeakerVoice>> byMeeting;
    for (auto& speaker : unnamed)
        byMeeting[speaker.meetingID].emplace_back(std::move(speaker.key), std::move(speaker.embedding));
    for (const auto& [meetingID, voices] : byMeeting) {
        auto recognized = VoiceMemory::recognize(voices, profiles);
        if (recognized.empty()) continue;
        std::vector<Speaker> speakers;
        try {
            speakers = store_->speakers(meetingID);
        } catch (const std::exception&) {
        }
        // A name the user gave one speaker of a meeting is never put on another of the same meeting.
        std::unordered_set<std::string> chosen;
        for (const auto& speaker : speakers)
            if (speaker.isUserNamed) chosen.insert(Unicode::caseFolded(speaker.name));
        std::erase_if(recognized,
                      [&](const auto& entry) { return chosen.contains(Unicode::caseFolded(entry.second)); });
        try {
            store_->applyRecognizedNames(meetingID, recognized);
        } catch (const std::exception&) {
            // This meeting keeps its names; the others still get theirs.
        }
    }
}

std::vector<std::string> AppModel::knownVoiceNames() const {
    std::vector<std::string> names;
    try {
        for (const auto& profile : VoiceMemory::profiles(store_->namedVoiceSamples())) names.push_back(profile.name);
    } catch (const std::exception&) {
    }
    return names;
}

}  // namespace quorvel
