// Makes a user's edits in the library of $XDG_DATA_HOME, for the tests that end the program in the
// middle of what follows them:
//   EditHelper edit <title> <speaker name> kill|quit
// ticks the first action item of the library's one meeting, gives the meeting that title and its
// first speaker that name, and ends as soon as the meeting's insights are being written again: killed
// (SIGKILL) or quit as the program quits.
//   EditHelper delete
// deletes the one meeting and is killed as soon as its row is gone.
// Ends with status 3 when what it waits for never comes.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QTimer>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/Environment.hpp"
#include "Quorvel/app/UserDefaults.hpp"
#include "Platform/tasks/VdirReminderStore.hpp"

namespace {

using namespace quorvel;

constexpr int patienceMilliseconds = 60000;
constexpr int nothingCame = 3;

std::unique_ptr<AppModel> modelOfThisUser() {
    AppModel::Services services;
    services.isTesting = true;
    services.folders = LibraryFolders::forRun(false, processEnvironment(), 0);
    services.defaultsFile = services.folders->libraryFolder().parent_path() / "defaults.json";
    services.reminderStore =
        std::make_unique<platform::VdirReminderStore>(services.folders->libraryFolder().parent_path() / "calendars");
    services.launchArguments = std::vector<std::string>{"quorvel"};
    services.bundledSample = [] { return std::nullopt; };
    // Nothing here needs the models: downloads fail at once.
    services.speech = SpeechEngine::Backends::onDevice("http://127.0.0.1:9");
    return std::make_unique<AppModel>(std::move(services));
}

// The program's quit: its event loop ends, then its work is stopped.
void quitAsTheProgramDoes(AppModel& model) {
    model.shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool editing = mode == "edit" && argc == 5;
    if (!editing && !(mode == "delete" && argc == 2)) {
        std::fprintf(stderr, "usage: %s edit <title> <speaker name> kill|quit | delete\n", argv[0]);
        return 2;
    }
    const auto model = modelOfThisUser();
    model->start();
    if (model->meetings().size() != 1) return nothingCame;
    const Uuid id = model->meetings().front().id;
    MeetingStore& store = model->store();
    QTimer::singleShot(patienceMilliseconds, [] { QCoreApplication::exit(nothingCame); });

    if (!editing) {
        store.addObserver([&](const MeetingStore::Change&) {
            if (!store.meeting(id)) std::raise(SIGKILL);
        });
        model->deleteMeeting(id);
        return nothingCame;
    }

    const bool kill = std::string(argv[4]) == "kill";
    bool ending = false;
    store.addObserver([&](const MeetingStore::Change& change) {
        if (ending || change.meetingID() != id) return;
        const auto meeting = store.meeting(id);
        if (!meeting || meeting->status != ProcessingStatus::summarizing) return;
        ending = true;
        if (kill) std::raise(SIGKILL);
        // Asked now, as a quit from the desktop arrives: while the insights are being written.
        QMetaObject::invokeMethod(
            &application, [&] { quitAsTheProgramDoes(*model); }, Qt::QueuedConnection);
    });
    const auto items = store.actionItems(id);
    const auto speakers = store.speakers(id);
    if (items.empty() || speakers.empty()) return nothingCame;
    model->setActionItemDone(items.front().id, id, true);
    model->rename(id, QString::fromUtf8(argv[2]));
    model->renameSpeaker(id, speakers.front().key, QString::fromUtf8(argv[3]));
    return QGuiApplication::exec();
}
