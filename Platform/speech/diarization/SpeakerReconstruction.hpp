#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::platform {

// Binarized activity of the local speakers of one analysis window, placed on the recording's frame
// grid: frame f of the window is frame firstFrame + f of the recording.
struct WindowActivity {
    std::int64_t firstFrame = 0;
    int frameCount = 0;
    int speakerCount = 0;
    std::vector<std::uint8_t> active;  // frameCount × speakerCount, row-major

    bool isActive(int frame, int speaker) const {
        return active[static_cast<std::size_t>(frame) * static_cast<std::size_t>(speakerCount) +
                      static_cast<std::size_t>(speaker)] != 0;
    }
    bool operator==(const WindowActivity&) const = default;
};

// Activity of the global speakers on the recording's frames: frames × speakers, row-major, in one
// block (an hour has some two hundred thousand frames).
struct SpeakerActivity {
    std::size_t speakers = 0;
    std::vector<std::uint8_t> active;

    std::size_t frames() const { return speakers == 0 ? 0 : active.size() / speakers; }
    bool isActive(std::size_t frame, std::size_t speaker) const { return active[frame * speakers + speaker] != 0; }
    bool operator==(const SpeakerActivity&) const = default;
};

// Where the frames of the grid lie in time: frame f is centred at offset + f × step seconds.
struct FrameTiming {
    double step = 0;
    double offset = 0;
    bool operator==(const FrameTiming&) const = default;
};

// One speaker's stretch of speech on the recording's time line.
struct SpeakerSpan {
    int speaker = 0;
    double start = 0;
    double end = 0;
    bool operator==(const SpeakerSpan&) const = default;
};

// Turns windowed local activity into who speaks when on the whole recording.
namespace SpeakerReconstruction {

// Number of speakers in each of the first frameCount frames: the sum of active local speakers, averaged
// over the windows that cover the frame and rounded (halves to even).
std::vector<int> speakerCount(const std::vector<WindowActivity>& windows, std::int64_t frameCount);

// Frame-by-speaker activity of the global speakers. clusters[w][s] is the global speaker of local
// speaker s of window w, or -1 when that local speaker is not assigned. In each frame the `counts`
// most active global speakers (their activity summed over the windows) are on, ties going to the lower
// number; at most one when exclusive, and none that no window heard there. The result has
// counts.size() frames of speakerTotal speakers.
SpeakerActivity reconstruct(const std::vector<WindowActivity>& windows, const std::vector<std::vector<int>>& clusters,
                            const std::vector<int>& counts, int speakerTotal, bool exclusive);

// The runs of active frames as spans sorted by start (then speaker), clipped to [0, duration].
std::vector<SpeakerSpan> spans(const SpeakerActivity& activity, const FrameTiming& timing, double duration);

// Spans sorted by start (then speaker) with each speaker's pauses shorter than `pause` seconds bridged;
// when exclusive, only pauses in which nobody else has a span, so that spans stay apart.
std::vector<SpeakerSpan> bridgePauses(const std::vector<SpeakerSpan>& spans, double pause, bool exclusive);

}  // namespace SpeakerReconstruction
}  // namespace quorvel::platform
