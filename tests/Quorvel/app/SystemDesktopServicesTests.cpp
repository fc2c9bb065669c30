#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include "Quorvel/app/SystemDesktopServices.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

// Answers the next file dialog as soon as it shows: notes the folder it opened in, then lets `answer`
// act as the user.
class DialogAnswer {
public:
    explicit DialogAnswer(std::function<void(QFileDialog&)> answer) : answer_(std::move(answer)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                poll_.stop();
                openedIn_ = dialog->directory().absolutePath();
                answer_(*dialog);
                return;
            }
        });
        poll_.start(20);
    }
    const QString& openedIn() const { return openedIn_; }

private:
    std::function<void(QFileDialog&)> answer_;
    QTimer poll_;
    QString openedIn_;
};

QString qt(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
std::string canonical(const QString& folder) { return QDir(folder).canonicalPath().toStdString(); }

// The program may be started from anywhere; its file dialogs first open in the home folder, then where
// the user last was in one, import or export alike, whether the dialog was confirmed or cancelled.
TEST(SystemDesktopServices, FileDialogsOpenAtHomeThenWhereTheUserLastWas) {
    testing::TemporaryFolder root;
    const auto startedIn = root.path() / "started here";
    const auto music = root.path() / "music";
    const auto notes = root.path() / "notes";
    for (const auto& folder : {startedIn, music, notes}) std::filesystem::create_directories(folder);
    std::ofstream(music / "talk.m4a") << "audio";
    // The dialogs the test can answer; the desktop's own would run outside this process.
    struct Restore {
        QString folder = QDir::currentPath();
        Restore() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
        ~Restore() {
            QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
            QDir::setCurrent(folder);
        }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(qt(startedIn)));
    ASSERT_NE(canonical(QDir::homePath()), canonical(qt(startedIn)));

    SystemDesktopServices desktop;
    DialogAnswer importing([&](QFileDialog& dialog) {
        dialog.setDirectory(qt(music));
        dialog.selectFile("talk.m4a");
        static_cast<QDialog&>(dialog).accept();  // as the dialog's own button does
    });
    const auto files = desktop.chooseFilesToImport();
    EXPECT_EQ(canonical(importing.openedIn()), canonical(QDir::homePath()));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), music / "talk.m4a");

    DialogAnswer exporting([&](QFileDialog& dialog) {
        dialog.setDirectory(qt(notes));
        dialog.reject();
    });
    EXPECT_FALSE(desktop.chooseSaveLocation("Export Meeting Note", "Standup.md", "md").has_value());
    EXPECT_EQ(canonical(exporting.openedIn()), canonical(qt(music)));

    DialogAnswer again([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(desktop.chooseFilesToImport().empty());
    EXPECT_EQ(canonical(again.openedIn()), canonical(qt(notes)));
}

// A name that is not UTF-8 (an old archive, a Windows share) comes back from the desktop's dialog as text,
// with U+FFFD in place of the byte that makes no character; the file picked is the one with those bytes.
TEST(SystemDesktopServices, AFilePickedUnderANameThatIsNotUtf8IsThatFile) {
    testing::TemporaryFolder root;
    const auto folder = root.path() / "Archiv";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Besprechung \xE4 Mai.m4a";
    std::ofstream(file) << "audio";
    struct Restore {
        Restore() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
        ~Restore() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); }
    } restore;

    SystemDesktopServices desktop;
    DialogAnswer importing([&](QFileDialog& dialog) {
        dialog.setDirectory(qt(folder));
        dialog.selectFile(QStringLiteral("Besprechung \uFFFD Mai.m4a"));
        // Qt's own dialog, unlike the desktop's, would look for the text's bytes and find nothing.
        dialog.QDialog::accept();
    });
    EXPECT_EQ(desktop.chooseFilesToImport(), std::vector<std::filesystem::path>{file});
}

}  // namespace
}  // namespace quorvel
