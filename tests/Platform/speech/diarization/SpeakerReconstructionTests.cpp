/*
 * Checks the steps that turn windowed local speaker activity into global speaker turns.
 * speakerCount estimates how many people speak in each frame, reconstruct uses those counts and
 * the cluster of each local speaker to fill a global activity grid, spans converts the grid to
 * timed turns, and bridgePauses joins turns split by short pauses. Small cases are drawn as text
 * and read back with drawn, while two simulated meetings from the fixtures run through the first
 * three steps and are compared with stored turns.
 */
#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

// A window drawn as text: one string per local speaker, '#' for an active frame.
WindowActivity window(std::int64_t firstFrame, const std::vector<std::string>& rows) {
    // The sizes come from the first row, so there must be at least one row and the others must be
    // at least as long; a shorter one would be read past its end.
    WindowActivity activity{firstFrame, static_cast<int>(rows.front().size()), static_cast<int>(rows.size()), {}};
    activity.active.resize(static_cast<std::size_t>(activity.frameCount * activity.speakerCount));
    for (int s = 0; s < activity.speakerCount; ++s) {
        for (int f = 0; f < activity.frameCount; ++f) {
            // Activity is stored frame by frame, with the speakers of a frame side by side. In a
            // window of two speakers, frame 2 of speaker 1 is at 2 * 2 + 1 = 5.
            activity.active[static_cast<std::size_t>(f * activity.speakerCount + s)] =
                rows[static_cast<std::size_t>(s)][static_cast<std::size_t>(f)] == '#';
        }
    }
    return activity;
}

// The global activity drawn back as text, one string per global speaker.
std::vector<std::string> drawn(const SpeakerActivity& activity) {
    // One empty string per speaker, so a grid without speakers is drawn as an empty list, as the
    // silence case expects.
    std::vector<std::string> rows(activity.speakers);
    for (std::size_t f = 0; f < activity.frames(); ++f) {
        for (std::size_t k = 0; k < activity.speakers; ++k) rows[k] += activity.isActive(f, k) ? '#' : '.';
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
    // Both windows cover frames 2-5 and hear one voice there: (1 + 1) / 2 = 1. Frames 0-1 and 6-7
    // are covered by one window each, which hears nobody, so the mean is taken over the windows
    // that cover a frame.
    const std::vector<WindowActivity> agreeing = {window(0, {"..####"}), window(2, {"####.."})};
    EXPECT_EQ(SpeakerReconstruction::speakerCount(agreeing, 8), (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 0}));
    // No windows and no frames must give an empty result, not a division by zero.
    EXPECT_TRUE(SpeakerReconstruction::speakerCount({}, 0).empty());
}

TEST(SpeakerReconstruction, MapsLocalSpeakersToGlobalOnes) {
    struct Case {
        std::string name;
        std::vector<WindowActivity> windows;
        // One row per window, holding the global speaker for each local one; -1 marks a local
        // speaker that belongs to none.
        std::vector<std::vector<int>> clusters;
        int speakers;
        bool exclusive;
        std::vector<std::string> expected;
    };
    // In the first case, frame 4 is heard only by the second window, as global speaker 0. The
    // count is (0 + 1) / 2, rounded to 0, so that frame stays silent. In the case of the outranked
    // voice, frames 3-4 have (1 + 2) / 2 = 1.5, rounded to 2, so the count would admit both
    // voices; exclusive leaves one, and voice 1 wins with two windows against one. Where two
    // voices are heard equally, as in the exclusive overlap case, the lower number is kept.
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
        // Voice 0 is a blip of the second window alone; voice 1 is heard by both windows there.
        {"a voice heard by more windows outranks one heard by fewer",
         {window(0, {"######"}), window(2, {"####", ".##."})},
         {{1}, {1, 0}},
         2,
         true,
         {"......", "######"}},
        // Two local speakers of one window that are the same voice count as one.
        {"two local speakers of one cluster", {window(0, {"##..", "..##"})}, {{0, 0}}, 1, true, {"####"}},
    };
    for (const Case& c : cases) {
        // The end of the last window serves as the total length, which requires that no earlier
        // window ends later. In the first case it is 4 + 4 = 8 frames.
        const auto counts =
            SpeakerReconstruction::speakerCount(c.windows, c.windows.back().firstFrame + c.windows.back().frameCount);
        const auto activity =
            SpeakerReconstruction::reconstruct(c.windows, c.clusters, counts, c.speakers, c.exclusive);
        EXPECT_EQ(activity.speakers, static_cast<std::size_t>(c.speakers)) << c.name;
        EXPECT_EQ(drawn(activity), c.expected) << c.name;
    }
}

// A meeting simulated by the fixture writer: its windows and their clusters, and the turns the
// recipe's reconstruction makes of them (in frames).
struct SimulatedMeeting {
    std::vector<WindowActivity> windows;
    // Same layout as the clusters given to reconstruct: a row per window, an entry per local
    // speaker.
    std::vector<std::vector<int>> clusters;
    int speakers = 0;
    std::int64_t frames = 0;
    // Start and end are whole frame numbers held as doubles, so they can be compared exactly.
    std::vector<SpeakerSpan> exclusiveTurns;
    std::vector<SpeakerSpan> overlappingTurns;
};

// The rows of a fixture array of whole numbers.
std::vector<std::vector<int>> integerRows(const std::string& name) {
    // accessor<int, 2> requires a two-dimensional tensor of exactly this element type, hence the
    // conversion. The tensor is kept in a named variable because the accessor only points into its
    // memory.
    const at::Tensor values = testing::fixtureArray(name).to(at::kInt).contiguous();
    const auto rows = values.accessor<int, 2>();
    std::vector<std::vector<int>> result(static_cast<std::size_t>(values.size(0)));
    for (std::int64_t i = 0; i < values.size(0); ++i) {
        for (std::int64_t j = 0; j < values.size(1); ++j) result[static_cast<std::size_t>(i)].push_back(rows[i][j]);
    }
    return result;
}

// Rebuilds the meeting from compact arrays: windows are created silent first, then the runs mark
// the active stretches in them, so the order of the two loops matters.
SimulatedMeeting simulatedMeeting(const std::string& name) {
    const std::string prefix = "reconstruction_" + name;
    const auto manifest = testing::fixtureManifest(testing::diarizationFixtures());
    SimulatedMeeting meeting;
    meeting.speakers = manifest.at(prefix + "_speakers").get<int>();
    meeting.frames = manifest.at(prefix + "_frames").get<std::int64_t>();
    for (const auto& window : integerRows(prefix + "_windows")) {
        // A row holds the first frame and the frame count. Each window has three local speakers,
        // and its flags start at zero.
        meeting.windows.push_back({window[0], window[1], 3, std::vector<std::uint8_t>(std::size_t(window[1]) * 3)});
    }
    meeting.clusters = integerRows(prefix + "_clusters");
    for (const auto& run : integerRows(prefix + "_runs")) {
        // A run is window index, local speaker, first frame and end frame, the end not included.
        // Its frames count from the start of the window, not of the meeting.
        WindowActivity& window = meeting.windows[static_cast<std::size_t>(run[0])];
        for (int f = run[2]; f < run[3]; ++f) window.active[static_cast<std::size_t>(f * 3 + run[1])] = 1;
    }
    const auto turns = [&](const std::string& mode) {
        std::vector<SpeakerSpan> result;
        for (const auto& turn : integerRows(prefix + "_" + mode + "_turns")) {
            // Columns are speaker, start frame and end frame.
            result.push_back({turn[0], static_cast<double>(turn[1]), static_cast<double>(turn[2])});
        }
        return result;
    };
    meeting.exclusiveTurns = turns("exclusive");
    meeting.overlappingTurns = turns("overlapping");
    return meeting;
}

TEST(SpeakerReconstruction, TurnsOfSimulatedMeetingsAreTheRecipes) {
    // A voice heard in every window that covers a frame outranks one that a single window, by a stray
    // blip or a wrong assignment, also heard there.
    for (const std::string name : {"ten_minutes", "twenty_five_minutes"}) {
        const SimulatedMeeting meeting = simulatedMeeting(name);
        // The counts do not depend on the exclusive setting, so both modes share them.
        const auto counts = SpeakerReconstruction::speakerCount(meeting.windows, meeting.frames);
        for (const bool exclusive : {true, false}) {
            const auto activity = SpeakerReconstruction::reconstruct(meeting.windows, meeting.clusters, counts,
                                                                     meeting.speakers, exclusive);
            // A step of 1 and an offset of 0 make times equal to frame numbers, the unit of the
            // stored turns.
            const auto turns =
                SpeakerReconstruction::spans(activity, {.step = 1, .offset = 0}, static_cast<double>(meeting.frames));
            const auto& expected = exclusive ? meeting.exclusiveTurns : meeting.overlappingTurns;
            // Checked apart from the contents so that a failure shows the two sizes at once, ahead
            // of the long list comparison.
            EXPECT_EQ(turns.size(), expected.size()) << name << (exclusive ? ", exclusive" : ", overlapping");
            EXPECT_EQ(turns, expected) << name << (exclusive ? ", exclusive" : ", overlapping");
        }
    }
}

TEST(SpeakerReconstruction, SpansFollowFrameCentresAndStayInsideTheRecording) {
    // Six frames of two speakers: speaker 0 is active in frames 0, 1, 4 and 5, speaker 1 in frames
    // 2, 4 and 5.
    const SpeakerActivity activity{2, {1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1}};
    const FrameTiming timing{.step = 0.5, .offset = 0.25};
    const auto spans = SpeakerReconstruction::spans(activity, timing, 2.9);
    // Frame f maps to 0.25 + 0.5 f, and a turn ends at the time of the first frame after it.
    // Speaker 0's first turn covers frames 0-1 and so runs from 0.25 to 0.25 + 0.5 * 2 = 1.25. The
    // last turns would end at 3.25 but are cut to the duration, 2.9. Turns are ordered by start,
    // and by speaker where starts are equal.
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{{0, 0.25, 1.25}, {1, 1.25, 1.75}, {0, 2.25, 2.9}, {1, 2.25, 2.9}}));
    EXPECT_TRUE(SpeakerReconstruction::spans({}, timing, 10).empty());
    // One speaker who is silent in both frames gives no turn, just like a grid with no frames.
    EXPECT_TRUE(SpeakerReconstruction::spans({1, {0, 0}}, timing, 10).empty());
}

TEST(SpeakerReconstruction, BridgesShortPausesOfOneSpeaker) {
    struct Case {
        std::string name;
        std::vector<SpeakerSpan> spans;
        // A gap is bridged only when strictly shorter than this, so 0 bridges nothing.
        double pause;
        bool exclusive;
        std::vector<SpeakerSpan> expected;
    };
    // The boundary case uses 1.0, 1.5 and 0.5, which are exact in binary, so rounding cannot
    // decide it. With two speakers, the gaps 1.0 to 1.1 and 1.5 to 1.6 are each measured between
    // turns of the same speaker, although the other's turn lies between them in the list. In the
    // runs case the second gap is measured from the end of the turn already joined.
    const std::vector<Case> cases = {
        {"short pause bridged", {{0, 0.0, 1.0}, {0, 1.2, 2.0}}, 0.5, true, {{0, 0.0, 2.0}}},
        {"long pause kept", {{0, 0.0, 1.0}, {0, 1.6, 2.0}}, 0.5, true, {{0, 0.0, 1.0}, {0, 1.6, 2.0}}},
        {"a pause as long as the limit is kept",
         {{0, 0.0, 1.0}, {0, 1.5, 2.0}},
         0.5,
         true,
         {{0, 0.0, 1.0}, {0, 1.5, 2.0}}},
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
        // The result is compared in order too: a joined turn keeps its first start and hence its
        // place among the others.
        EXPECT_EQ(SpeakerReconstruction::bridgePauses(c.spans, c.pause, c.exclusive), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::platform
