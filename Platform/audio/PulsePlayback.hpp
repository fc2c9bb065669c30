#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/audio/PulseClient.hpp"
#include "Platform/media/AudioDecoder.hpp"
#include "Platform/media/FrameResampler.hpp"

struct pa_stream;
struct sonicStreamStruct;

namespace quorvel::platform {

// Plays one media file's audio on the sound server's default output, at a speed that keeps the pitch.
// The file is decoded as the server asks for more, on the connection's loop thread. A paused stream
// stays filled, so playing, and a seek while playing, are heard as soon as the server plays them.
// Every call takes the connection's lock; none may come from the loop thread.
class PulsePlayback {
public:
    static constexpr float slowest = 0.5f;
    static constexpr float fastest = 4.0f;

    // Opens the file and a paused stream at 0. Null when the file holds no audio that can be
    // decoded or no sound server answers. `playedToEnd` runs on the loop thread, once each time
    // playback reaches the end; playback is paused by then.
    static std::unique_ptr<PulsePlayback> open(const std::filesystem::path& file, std::function<void()> playedToEnd);
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // `rate` is kept within slowest and fastest.
    void play(float rate);
    void pause();
    void setRate(float rate);
    // To exactly `seconds` (0 for a negative time), playing or paused as before.
    void seek(double seconds);
    // The position of what is heard now, in seconds.
    double position() const;
    // The container's length; 0 when it doesn't say.
    double duration() const { return duration_; }

private:
    PulsePlayback(std::unique_ptr<PulseClient> client, std::unique_ptr<AudioDecoder> decoder,
                  std::function<void()> playedToEnd);
    void connectStream();
    void restartDecoding(double seconds);
    void take(const std::vector<std::vector<float>>& planes, std::size_t count);
    // Decodes until `frames` frames wait or the audio has ended.
    void produce(std::size_t frames);
    void fill(std::size_t bytes);
    void drained(bool success);
    void cork(bool corked);

    std::unique_ptr<PulseClient> client_;
    std::unique_ptr<AudioDecoder> decoder_;
    std::function<void()> playedToEnd_;
    std::uint32_t rate_;
    std::uint8_t channels_;
    double duration_;
    pa_stream* stream_ = nullptr;
    std::unique_ptr<FrameResampler> resampler_;
    std::unique_ptr<sonicStreamStruct, void (*)(sonicStreamStruct*)> stretcher_;

    float speed_ = 1.0f;
    bool playing_ = false;
    bool decoderEnded_ = false;
    bool draining_ = false;
    // Bumped by every seek, so that a drain asked for before it doesn't end playback.
    std::uint64_t generation_ = 0;
    // The media time where decoding restarted; frames before it are dropped.
    double seekTarget_ = 0;
    bool sawFrame_ = false;
    std::size_t skipFrames_ = 0;
    std::vector<float> interleaved_;
    std::vector<float> pending_;  // stretched, not yet written
    std::size_t pendingStart_ = 0;
    // The media time at the end of what has been written to the server.
    double writtenTime_ = 0;
};

}  // namespace quorvel::platform
