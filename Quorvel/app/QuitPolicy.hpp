#pragma once

#include "Quorvel/capture/RecordingController.hpp"

namespace quorvel {

// When the application may end: a recording still running is saved first; one being saved keeps
// its folder and becomes a meeting at the next start, so it does not hold the quit up.
namespace QuitPolicy {

enum class Reply {
    quitNow,
    saveRecordingThenQuit,  // stop the recorder, wait for its save (or failure), then quit
};

// What a request to quit (Ctrl+Q, the window's close, a signal, the session's end) leads to.
Reply onQuitRequest(RecordingController::State state);

// Whether closing the last window ends the application; otherwise it keeps running, hidden.
bool quitsWhenLastWindowCloses(RecordingController::State state, bool unattended);

}  // namespace QuitPolicy

}  // namespace quorvel
