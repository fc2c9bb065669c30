#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Quorvel/app/AppDelegate.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/CommandLine.hpp"
#include "Quorvel/app/FolderError.hpp"
#include "Quorvel/app/LaunchMode.hpp"
#include "Quorvel/app/LaunchNotice.hpp"
#include "Quorvel/app/LibraryFolders.hpp"
#include "Quorvel/app/LibraryLock.hpp"
#include "Quorvel/app/QuitSignals.hpp"
#include "Quorvel/app/SelfTest.hpp"
#include "Quorvel/app/SingleInstance.hpp"
#include "Quorvel/app/UsageError.hpp"

#ifdef QUORVEL_SCRIPTED_SPEECH
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"
#endif

// The views' QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace {

using namespace quorvel;

// The speech backends of this build: the on-device models, or in the test build the sample's script.
AppModel::Services services() {
    AppModel::Services services;
#ifdef QUORVEL_SCRIPTED_SPEECH
    services.speech = ScriptedSpeech::backends(
        std::make_shared<const SampleDialogue>(SampleDialogue::fromFile(SampleDialogue::builtInFile)));
#else
    // The model hub's address, from the variable Hugging Face's own tools read (a mirror, a test's hub).
    if (const QString hub = qEnvironmentVariable("HF_ENDPOINT"); !hub.isEmpty())
        services.speech = SpeechEngine::Backends::onDevice(hub.toStdString());
#endif
    return services;
}

// How long the work still running at the end may take to stop.
constexpr std::chrono::seconds shutDownLimit{10};

// The words Qt is given, which it takes its own options out of in place: they must last as long as the
// application object.
class QtArguments {
public:
    QtArguments(std::string program, std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), std::move(program));
        for (auto& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        count = static_cast<int>(words_.size());
    }
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    char** values() { return pointers_.data(); }
    // What Qt left of the words, after the program's name.
    std::vector<std::string> left() const { return {pointers_.begin() + 1, pointers_.begin() + count}; }

    int count = 0;

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

}  // namespace

int main(int argc, char** argv) {
    LaunchMode::captureArguments(argc, argv);
    const auto& arguments = LaunchMode::processArguments();
    if (const auto usage = SelfTest::reportUsageError(arguments)) {
        std::cerr << *usage << '\n';
        return 2;
    }
    const LaunchMode& mode = LaunchMode::process();
    // Without a display Qt would end the program before it could hand its files to the running copy or
    // say why it doesn't run; runs without anyone at the screen need no display at all.
    const bool noDisplay = !hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (noDisplay) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // Qt takes its own options (-platform, -reverse…) out of what it is given, so it is given only the
    // words that are neither ours nor after the "--" that ends the options.
    const auto commandLine = CommandLine::ofLaunch(arguments);
    QtArguments qtArguments(arguments.empty() ? std::string("quorvel") : arguments.front(), commandLine.qtWords());
    QApplication application(qtArguments.count, qtArguments.values());
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Quorvel/views/icons/quorvel.svg")));
    // Closing the last window quits only when the delegate says so.
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::filesystem::path> files;
    try {
        files = AppDelegate::openedFiles(commandLine.withoutWordsQtTook(qtArguments.left()));
    } catch (const UsageError& error) {
        std::cerr << "quorvel: " << error.description() << '\n';
        return 2;
    }

    // One instance per user and library: a second one in the same session hands its files (none: the
    // request to come forward) to the first and ends; one that finds the library held by a copy in another
    // session ends without touching it. Test runs have libraries of their own and stay out of it.
    std::optional<SingleInstance> instance;
    std::optional<LibraryLock> libraryLock;
    std::optional<std::string> withoutLocks;  // told on standard error and, once the window is up, in it
    if (!mode.isTesting) {
        try {
            const auto folder = SingleInstance::socketFolder(processEnvironment());
            instance.emplace(folder);
            if (!instance->listen()) {
                if (SingleInstance::handOver(folder, files)) return 0;
                std::cerr << "Quorvel is running already but doesn't answer.\n";
                return 1;
            }
        } catch (const FolderError& error) {
            std::cerr << "Files opened while Quorvel runs will start another copy: " << error.what() << '\n';
            instance.reset();
        }
        const auto& library = LibraryFolders::process().libraryFolder();
        try {
            libraryLock = LibraryLock::take(library);
            if (!libraryLock) {
                const std::string message = LibraryLock::inUseMessage(library);
                std::cerr << message << '\n';
                // Where no window can be seen (a script), the line is all there is.
                LaunchNotice::show(QString::fromStdString(message));
                return 1;
            }
            if (!libraryLock->excludesOthers()) {
                withoutLocks = LibraryLock::withoutLocksMessage(library);
                std::cerr << *withoutLocks << '\n';
            }
        } catch (const FolderError& error) {
            // The library tells what is wrong with its folder once the window is up.
            std::cerr << "Quorvel can't tell whether another copy uses its library: " << error.what() << '\n';
        }
    }

    // A main window nobody can see would hold the library for nothing.
    if (noDisplay && !mode.isUnattended) {
        std::cerr << LaunchNotice::noDisplayMessage << '\n';
        return 1;
    }

    // Never destroyed: its threads are stopped at the end instead, and what they left unfinished is taken
    // up again at the next start.
    static AppModel* model = new AppModel(services());
    if (withoutLocks) model->tellAtStart(LibraryLock::withoutLocksTitle, *withoutLocks);

    AppDelegate delegate(
        *model, {mode, QSystemTrayIcon::isSystemTrayAvailable(), [](int status) { QCoreApplication::exit(status); }});
    if (instance) delegate.listen(*instance);
    std::optional<QuitSignals> quitSignals;
    try {
        quitSignals.emplace();
        QObject::connect(&*quitSignals, &QuitSignals::quitRequested, &delegate, &AppDelegate::quit);
    } catch (const std::system_error& error) {
        std::cerr << "Ctrl+C and SIGTERM end Quorvel without saving a recording: " << error.what() << '\n';
    }
    // Logging out: what is being recorded is saved while the session still waits for us.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate, &AppDelegate::saveRecording);

    // Once the event loop runs, so that a self-test that ends at once can end the loop.
    QTimer::singleShot(0, &delegate, [&delegate, &files] {
        if (!delegate.launch(files)) QCoreApplication::exit(1);
    });
    const int status = QApplication::exec();
    // The loop may also end without asking the delegate (the platform's own quit).
    delegate.saveRecording();
    // The exit tears the libraries down, so no thread may still run in them: one that does not stop in
    // time is left as it is, and the process ends without the tear-down.
    if (!model->shutDown(std::chrono::steady_clock::now() + shutDownLimit)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
