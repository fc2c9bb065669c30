#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

// A window drawn as text: one string per local speaker, '#' for an active frame.
WindowActivity window(std::int64_t firstFrame, const std::vector<std::string>& rows) {
    WindowActivity activity{firstFrame, static_cast<int>(rows.front().size()), static_cast<int>(rows.size()), {}};
    activity.active.resize(static_cast<std::size_t>(activity.frameCount * activity.speakerCount));
    for (int s = 0; s < activity.speakerCount; ++s) {
        for (int f = 0; f < activity.frameCount; ++f) {
            activity.active[static_cast<std::size_t>(f * activity.speakerCount + s)] =
                rows[static_cast<std::size_t>(s)][static_cast<std::size_t>(f)] == '#';
        }
    }
    return activity;
}

// The global activity drawn back as text, one string per global speaker.
std::vector<std::string> drawn(const std::vector<std::vector<std::uint8_t>>& activity, int speakers) {
    std::vector<std::string> rows(static_cast<std::size_t>(speakers));
    for (const auto& frame : activity) {
        for (int k = 0; k < speakers; ++k)
            rows[static_cast<std::size_t>(k)] += frame[static_cast<std::size_t>(k)] ? '#' : '.';
    }
    return rows;
}

TEST(SpeakerReconstruction, CountAveragesOverlappingWindowsAndRoundsHalvesToEven) {
    const std::vector<WindowActivity> windows = {
        window(0, {"####....", "##......"}),
        window(4, {"####....", "........"}),
    };
    // Frames 4-7 are covered twice: (0 + 1) / 2 rounds to 0 and (0 + 0) / 2 to 0.
    EXPECT_EQ(SpeakerReconstruction::speakerCount(windows, 12), (std::vector<int>{2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<WindowActivity> agreeing = {window(0, {"..####"}), window(2, {"####.."})};
    EXPECT_EQ(SpeakerReconstruction::speakerCount(agreeing, 8), (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(SpeakerReconstruction::speakerCount({}, 0).empty());
}

TEST(SpeakerReconstruction, MapsLocalSpeakersToGlobalOnes) {
    struct Case {
        std::string name;
        std::vector<WindowActivity> windows;
        std::vector<std::vector<int>> clusters;
        int speakers;
        bool exclusive;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"two speakers, local numbers swapped between windows",
         {window(0, {"###.....", ".....###"}), window(4, {".###", "#..."})},
         {{0, 1}, {1, 0}},
         2,
         true,
         {"###.....", ".....###"}},
        {"overlap kept when not exclusive",
         {window(0, {"######", "..####"})},
         {{0, 1}},
         2,
         false,
         {"######", "..####"}},
        {"overlap resolved to one speaker when exclusive",
         {window(0, {"######", "..####"})},
         {{0, 1}},
         2,
         true,
         {"######", "......"}},
        {"unassigned local speaker is dropped", {window(0, {"###...", "...###"})}, {{0, -1}}, 1, true, {"###..."}},
        {"silence", {window(0, {"......", "......"})}, {{-1, -1}}, 0, true, {}},
        // Two local speakers of one window that are the same voice count as one.
        {"two local speakers of one cluster", {window(0, {"##..", "..##"})}, {{0, 0}}, 1, true, {"####"}},
    };
    for (const Case& c : cases) {
        const auto counts =
            SpeakerReconstruction::speakerCount(c.windows, c.windows.back().firstFrame + c.windows.back().frameCount);
        const auto activity =
            SpeakerReconstruction::reconstruct(c.windows, c.clusters, counts, c.speakers, c.exclusive);
        EXPECT_EQ(drawn(activity, c.speakers), c.expected) << c.name;
    }
}

TEST(SpeakerReconstruction, SpansFollowFrameCentresAndStayInsideTheRecording) {
    const std::vector<std::vector<std::uint8_t>> activity = {{1, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 1}, {1, 1}};
    const FrameTiming timing{.step = 0.5, .offset = 0.25};
    const auto spans = SpeakerReconstruction::spans(activity, timing, 2.9);
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{{0, 0.25, 1.25}, {1, 1.25, 1.75}, {0, 2.25, 2.9}, {1, 2.25, 2.9}}));
    EXPECT_TRUE(SpeakerReconstruction::spans({}, timing, 10).empty());
    EXPECT_TRUE(SpeakerReconstruction::spans({{0}, {0}}, timing, 10).empty());
}

TEST(SpeakerReconstruction, BridgesShortPausesOfOneSpeaker) {
    struct Case {
        std::string name;
        std::vector<SpeakerSpan> spans;
        double pause;
        bool exclusive;
        std::vector<SpeakerSpan> expected;
    };
    const std::vector<Case> cases = {
        {"short pause bridged", {{0, 0.0, 1.0}, {0, 1.2, 2.0}}, 0.5, true, {{0, 0.0, 2.0}}},
        {"long pause kept", {{0, 0.0, 1.0}, {0, 1.6, 2.0}}, 0.5, true, {{0, 0.0, 1.0}, {0, 1.6, 2.0}}},
        {"a pause as long as the limit is kept", {{0, 0.0, 1.0}, {0, 1.5, 2.0}}, 0.5, true, {{0, 0.0, 1.0}, {0, 1.5, 2.0}}},
        {"runs of pauses join into one turn",
         {{0, 0.0, 1.0}, {0, 1.1, 2.0}, {0, 2.1, 3.0}},
         0.5,
         true,
         {{0, 0.0, 3.0}}},
        {"someone else in the pause keeps it when exclusive",
         {{0, 0.0, 1.0}, {1, 1.05, 1.15}, {0, 1.2, 2.0}},
         0.5,
         true,
         {{0, 0.0, 1.0}, {1, 1.05, 1.15}, {0, 1.2, 2.0}}},
        {"and not otherwise",
         {{0, 0.0, 1.0}, {1, 1.05, 1.15}, {0, 1.2, 2.0}},
         0.5,
         false,
         {{0, 0.0, 2.0}, {1, 1.05, 1.15}}},
        {"two speakers each bridged",
         {{0, 0.0, 1.0}, {1, 0.5, 1.5}, {0, 1.1, 2.0}, {1, 1.6, 2.5}},
         0.2,
         false,
         {{0, 0.0, 2.0}, {1, 0.5, 2.5}}},
        {"no limit", {{0, 0.0, 1.0}, {0, 1.01, 2.0}}, 0.0, true, {{0, 0.0, 1.0}, {0, 1.01, 2.0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpeakerReconstruction::bridgePauses(c.spans, c.pause, c.exclusive), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::platform
