/*
 * Carries out desktop requests through Qt: file dialogs, showing a file in the file manager, and
 * opening folders and web pages. Both choosers open at startFolder() and go through run(), which
 * stores the folder for the next dialog in folder_. That memory is shared, so a folder used for
 * importing is also where the next save dialog starts.
 */
#include "Quorvel/app/SystemDesktopServices.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "Quorvel/app/FilePath.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {
namespace {

QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::vector<std::filesystem::path> SystemDesktopServices::chooseFilesToImport() {
    QFileDialog dialog(nullptr, importTitle, startFolder());
    dialog.setLabelText(QFileDialog::Accept, importPrompt);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QStringList patterns;
    // Builds one filter from all the extensions: "mp3" and "wav" would give "Audio or video (*.mp3
    // *.wav)". Sorting keeps the text the same whatever order they come in.
    for (const auto& extension : RecordingNaming::supportedExtensions()) patterns << "*." + toQString(extension);
    patterns.sort();
    dialog.setNameFilter("Audio or video (" + patterns.join(' ') + ")");
    std::vector<std::filesystem::path> files;
    if (run(dialog) != QDialog::Accepted) return files;
    // By their addresses, which the desktop's dialog gives byte for byte.
    for (const auto& url : dialog.selectedUrls())
        if (auto file = FilePath::fromUrl(url)) files.push_back(std::move(*file));
    return files;
}

std::optional<std::filesystem::path> SystemDesktopServices::chooseSaveLocation(const std::string& title,
                                                                               const std::string& proposedName,
                                                                               const std::string& extension) {
    QFileDialog dialog(nullptr, toQString(title), startFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(toQString(proposedName));
    // Added by the dialog when the typed name has no suffix: with "txt", "notes" becomes
    // "notes.txt".
    dialog.setDefaultSuffix(toQString(extension));
    dialog.setNameFilter("*." + toQString(extension));
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

QString SystemDesktopServices::startFolder() const {
    // The remembered folder may have been deleted or unmounted since the last dialog.
    return !folder_.isEmpty() && QDir(folder_).exists() ? folder_ : QDir::homePath();
}

int SystemDesktopServices::run(QFileDialog& dialog) {
    const int result = dialog.exec();
    // A chosen file says where the user was even when the desktop's dialog doesn't report its folder.
    const QStringList chosen = dialog.selectedFiles();
    // A cancelled dialog counts too: the folder it was showing is remembered.
    folder_ = result == QDialog::Accepted && !chosen.isEmpty() ? QFileInfo(chosen.first()).absolutePath()
                                                               : dialog.directory().absolutePath();
    return result;
}

void SystemDesktopServices::revealFile(const std::filesystem::path& file) {
    const auto url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{url.toString()} << QString();
    // Blocks the caller for up to 5 seconds. Any result but a proper reply, such as no file
    // manager offering the service or a timeout, leads to opening the folder instead.
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    openFolder(file.parent_path());
}

void SystemDesktopServices::openFolder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void SystemDesktopServices::openWebPage(const std::string& address) {
    QDesktopServices::openUrl(QUrl(toQString(address)));
}

}  // namespace quorvel
