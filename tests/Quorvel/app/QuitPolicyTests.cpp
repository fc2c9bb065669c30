/*
 * Takes a table of recorder states through two questions: what a quit request should lead to, and
 * whether closing the last window ends the program. The second is asked twice for each state,
 * attended and unattended.
 */
#include "Quorvel/app/QuitPolicy.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using State = RecordingController::State;
using QuitPolicy::Reply;

TEST(QuitPolicyTests, EveryRecorderState) {
    struct Case {
        State state;
        Reply reply;
        // Holds for attended runs only; unattended, the expected answer is false in each row, even
        // for idle.
        bool lastWindowQuits;
    };
    const std::vector<Case> cases{
        {State::idle, Reply::quitNow, true},
        {State::starting, Reply::quitNow, false},
        {State::recording, Reply::saveRecordingThenQuit, false},
        {State::paused, Reply::saveRecordingThenQuit, false},
        {State::saving, Reply::quitOnceSaved, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(QuitPolicy::onQuitRequest(c.state), c.reply);
        EXPECT_EQ(QuitPolicy::quitsWhenLastWindowCloses(c.state, /*unattended=*/false), c.lastWindowQuits);
        EXPECT_FALSE(QuitPolicy::quitsWhenLastWindowCloses(c.state, /*unattended=*/true));
    }
}

}  // namespace
}  // namespace quorvel
