#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace quorvel::platform::SpeakerReconstruction {
namespace {

// Calls visit(globalFrame, localFrame) for the frames of the window that fall inside [0, frameCount).
template <typename Visit>
void forFrames(const WindowActivity& window, std::int64_t frameCount, Visit visit) {
    for (int f = 0; f < window.frameCount; ++f) {
        const std::int64_t global = window.firstFrame + f;
        if (global >= 0 && global < frameCount) visit(static_cast<std::size_t>(global), f);
    }
}

}  // namespace

std::vector<int> speakerCount(const std::vector<WindowActivity>& windows, std::int64_t frameCount) {
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
    std::vector<int> sum(frames, 0);
    std::vector<int> covering(frames, 0);
    for (const WindowActivity& window : windows) {
        forFrames(window, frameCount, [&](std::size_t global, int f) {
            int active = 0;
            for (int s = 0; s < window.speakerCount; ++s) active += window.isActive(f, s) ? 1 : 0;
            sum[global] += active;
            ++covering[global];
        });
    }
    std::vector<int> counts(frames, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        if (covering[f] > 0) counts[f] = static_cast<int>(std::nearbyint(double(sum[f]) / covering[f]));
    }
    return counts;
}

SpeakerActivity reconstruct(const std::vector<WindowActivity>& windows, const std::vector<std::vector<int>>& clusters,
                            const std::vector<int>& counts, int speakerTotal, bool exclusive) {
    const std::size_t frames = counts.size();
    const auto speakers = static_cast<std::size_t>(std::max(speakerTotal, 0));
    // Per frame and global speaker: the number of windows in which the speaker is active. Summed, not
    // averaged over the windows that hold the speaker: a voice that one window alone heard (a stray
    // blip, a wrong assignment) must not rank level with one that every window heard. Whole numbers,
    // exact as floats.
    std::vector<float> score(frames * speakers, 0.0f);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const WindowActivity& window = windows[w];
        for (std::size_t k = 0; k < speakers; ++k) {
            std::vector<int> locals;
            for (int s = 0; s < window.speakerCount; ++s) {
                if (clusters[w][static_cast<std::size_t>(s)] == static_cast<int>(k)) locals.push_back(s);
            }
            if (locals.empty()) continue;
            forFrames(window, static_cast<std::int64_t>(frames), [&](std::size_t global, int f) {
                bool on = false;
                for (int s : locals) on = on || window.isActive(f, s);
                score[global * speakers + k] += on ? 1.0f : 0.0f;
            });
        }
    }

    SpeakerActivity activity{speakers, std::vector<std::uint8_t>(frames * speakers, 0)};
    std::vector<std::size_t> order(speakers);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frameScore = score.data() + f * speakers;
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return frameScore[a] > frameScore[b]; });
        const int wanted = exclusive ? std::min(counts[f], 1) : counts[f];
        // A speaker that no window heard here is never switched on just to fill the count.
        for (int i = 0; i < wanted && i < static_cast<int>(speakers); ++i) {
            const std::size_t k = order[static_cast<std::size_t>(i)];
            if (frameScore[k] > 0) activity.active[f * speakers + k] = 1;
        }
    }
    return activity;
}

std::vector<SpeakerSpan> spans(const SpeakerActivity& activity, const FrameTiming& timing, double duration) {
    std::vector<SpeakerSpan> result;
    const std::size_t frames = activity.frames();
    auto time = [&](std::size_t frame) {
        return std::clamp(timing.offset + static_cast<double>(frame) * timing.step, 0.0, duration);
    };
    for (std::size_t k = 0; k < activity.speakers; ++k) {
        std::size_t f = 0;
        while (f < frames) {
            if (!activity.isActive(f, k)) {
                ++f;
                continue;
            }
            const std::size_t first = f;
            while (f < frames && activity.isActive(f, k)) ++f;
            const double start = time(first), end = time(f);
            if (end > start) result.push_back({static_cast<int>(k), start, end});
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const SpeakerSpan& a, const SpeakerSpan& b) {
        return a.start != b.start ? a.start < b.start : a.speaker < b.speaker;
    });
    return result;
}

std::vector<SpeakerSpan> bridgePauses(const std::vector<SpeakerSpan>& spans, double pause, bool exclusive) {
    struct Last {
        std::size_t result;  // the speaker's span in the result
        std::size_t input;   // the last input span joined into it
    };
    std::vector<SpeakerSpan> result;
    std::map<int, Last> last;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const SpeakerSpan& span = spans[i];
        auto found = last.find(span.speaker);
        // Exclusive spans never overlap, so another speaker spoke in the pause exactly when a span of
        // theirs lies between the two in start order.
        if (found != last.end() && span.start - result[found->second.result].end < pause &&
            (!exclusive || found->second.input + 1 == i)) {
            SpeakerSpan& joined = result[found->second.result];
            joined.end = std::max(joined.end, span.end);
            found->second.input = i;
        } else {
            result.push_back(span);
            last[span.speaker] = {result.size() - 1, i};
        }
    }
    return result;
}

}  // namespace quorvel::platform::SpeakerReconstruction
