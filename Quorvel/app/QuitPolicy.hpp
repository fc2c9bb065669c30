#pragma once

#include "Quorvel/capture/RecordingController.hpp"

namespace quorvel {

// When the application may end: a recording still running is saved first; one being saved is let
// finish, the window showing it, and the application ends after it.
namespace QuitPolicy {

enum class Reply {
    quitNow,
    saveRecordingThenQuit,  // stop the recorder, wait for its save (or failure), then quit
    quitOnceSaved,          // quit when the save under way has ended, the event loop running meanwhile
};

// What a request to quit (Ctrl+Q, the window's close, a signal, the session's end) leads to.
Reply onQuitRequest(RecordingController::State state);

// Whether closing the last window ends the application; otherwise it keeps running, hidden.
bool quitsWhenLastWindowCloses(RecordingController::State state, bool unattended);

}  // namespace QuitPolicy

}  // namespace quorvel
