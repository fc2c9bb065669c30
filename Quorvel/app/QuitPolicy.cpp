/*
 * Maps the recorder's state to how a quit request or the last window's close is handled, keeping
 * no state of its own.
 */
#include "Quorvel/app/QuitPolicy.hpp"

namespace quorvel::QuitPolicy {

using State = RecordingController::State;

Reply onQuitRequest(State state) {
    switch (state) {
        case State::recording:
        case State::paused:
            return Reply::saveRecordingThenQuit;
        case State::saving:
            return Reply::quitOnceSaved;
        case State::idle:
        case State::starting:
            return Reply::quitNow;
    }
    return Reply::quitNow;
}

// Stricter than a quit request: while starting, a request quits now but closing the window
// doesn't.
bool quitsWhenLastWindowCloses(State state, bool unattended) { return !unattended && state == State::idle; }

}  // namespace quorvel::QuitPolicy
