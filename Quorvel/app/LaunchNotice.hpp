#pragma once

#include <QString>
#include <QUrl>

namespace quorvel {

// Tells in a small window of its own why this copy of the program ends without its main window: started
// from the desktop's launcher, its standard error is seen by no one.
namespace LaunchNotice {

inline const QUrl windowFile{QStringLiteral("qrc:/qt/qml/Quorvel/LaunchNotice.qml")};

// What a copy that is to show its main window says when there is no display (started from a script or
// over a remote shell), before it ends.
inline constexpr const char* noDisplayMessage = "Quorvel can't show its window: there is no display.";

// Whether anyone can see this process's windows: not on Qt's offscreen or minimal platform.
bool windowsCanBeSeen();

// Shows `message` and returns once the window is closed, or the process is asked to quit (SIGINT,
// SIGTERM); at once when no window can be seen or the window cannot be made.
void show(const QString& message);

}  // namespace LaunchNotice

}  // namespace quorvel
