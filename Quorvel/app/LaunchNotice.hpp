#pragma once

#include <QString>
#include <QUrl>

namespace quorvel {

// Tells in a small window of its own why this copy of the program ends without its main window: started
// from the desktop's launcher, its standard error is seen by no one.
namespace LaunchNotice {

inline const QUrl windowFile{QStringLiteral("qrc:/qt/qml/Quorvel/LaunchNotice.qml")};

// Shows `message` and returns once the window is closed, or the process is asked to quit (SIGINT,
// SIGTERM); at once when the window cannot be made.
void show(const QString& message);

}  // namespace LaunchNotice

}  // namespace quorvel
