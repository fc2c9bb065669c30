/*
 * Takes a meeting out of the library, either as action items added to Reminders or as a Markdown
 * file. For Reminders the items are read at once, the export is queued on the event loop, and its
 * outcome ends in a single alert. The note is built in memory before a location is asked for, and
 * only then written. An unknown meeting ends either path without a message.
 */
#include <QSaveFile>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/ReadOrEmpty.hpp"
#include "QuorvelKit/text/MarkdownExporter.hpp"

namespace quorvel {

// Only a count of 1 takes the singular: 1 gives "1 action item", 3 gives "3 action items".
std::string AppModel::remindersAddedMessage(std::size_t count) {
    return std::to_string(count) + " action item" + (count == 1 ? "" : "s") + " added to your default Reminders list.";
}

void AppModel::addToReminders(const Uuid& meetingID) {
    const auto found = meeting(meetingID);
    if (!found) return;
    std::vector<ActionItem> items;
    try {
        items = store_->actionItems(meetingID);
    } catch (const std::exception&) {
        return;
    }
    // The call returns before the export starts, so the lambda holds its own copies of the items
    // and the meeting.
    QMetaObject::invokeMethod(
        this, [this, items, meeting = *found] { exportActionItemsToReminders(items, meeting); }, Qt::QueuedConnection);
}

void AppModel::exportActionItemsToReminders(const std::vector<ActionItem>& items, const Meeting& meeting) {
    struct Outcome {
        std::size_t created = 0;
        std::optional<std::string> failure;
    };
    // Each reminder is flushed to the disk as it is written.
    writeInTurn(
        [this, items, meeting] {
            Outcome outcome;
            try {
                const auto created = reminders_->add(items, meeting);
                store_->setReminderIDs({created.begin(), created.end()}, meeting.id);
                // Set last, so an exception from either call above leaves the count at 0.
                outcome.created = created.size();
            } catch (const std::exception& error) {
                outcome.failure = error.what();
            }
            return outcome;
        },
        [this](const Outcome& outcome) {
            // The failure is tested first: a failed run also has a count of 0 and would otherwise
            // be reported as already in Reminders.
            if (outcome.failure) return showAlert(remindersFailedTitle, *outcome.failure);
            if (outcome.created == 0) return showAlert(alreadyInRemindersTitle, alreadyInRemindersMessage);
            showAlert(remindersAddedTitle, remindersAddedMessage(outcome.created));
        });
}

std::optional<std::string> AppModel::markdownNote(const Uuid& meetingID) const {
    const auto found = meeting(meetingID);
    if (!found) return std::nullopt;
    return MarkdownExporter::markdown(*found, readOrEmpty([&] { return store_->speakers(meetingID); }),
                                      readOrEmpty([&] { return store_->segments(meetingID); }),
                                      readOrEmpty([&] { return store_->decisions(meetingID); }),
                                      readOrEmpty([&] { return store_->actionItems(meetingID); }), true, now());
}

void AppModel::exportNote(const Uuid& meetingID) {
    const auto found = meeting(meetingID);
    if (!found) return;
    const auto note = markdownNote(meetingID);
    if (!note) return;
    const auto location = desktop_->chooseSaveLocation(exportNoteTitle, MarkdownExporter::fileName(*found), "md");
    if (!location) return;
    // Written beside the target and renamed over it, so a failure leaves no partial note.
    QSaveFile file(QString::fromStdString(location->string()));
    const QByteArray bytes = QByteArray::fromStdString(*note);
    // The tests run in order, so commit is reached only after every byte was accepted; without it
    // QSaveFile leaves an existing target as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        showAlert(exportFailedTitle, file.errorString().toStdString());
}

}  // namespace quorvel
