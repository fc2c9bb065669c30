#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/audio/PulseClient.hpp"
#include "Platform/media/AudioDecoder.hpp"
#include "Platform/media/FrameResampler.hpp"

struct pa_operation;
struct pa_sample_spec;
struct pa_stream;
struct sonicStreamStruct;

namespace quorvel::platform {

// Plays one media file's audio on the sound server's default output, at a speed that keeps the pitch.
// The file is decoded as the server asks for more, on the connection's loop thread. A paused stream
// stays filled, so playing, and a seek while playing, are heard as soon as the server plays them.
// The connection comes up in the background: until it is ready, play, pause, seek and speed are kept
// and take effect once it is, and nothing waits for the server (a hung one answers nothing).
// Every call takes the connection's lock; none may come from the loop thread.
class PulsePlayback {
public:
    static constexpr float slowest = 0.5f;
    static constexpr float fastest = 4.0f;

    // Both run with the connection's lock held, on the loop thread or in the call that failed;
    // neither may call back into the playback.
    struct Events {
        // Once, when the sound output is ready and what was asked for so far has taken effect.
        std::function<void()> ready;
        // Once each time playback reaches the end; playback is paused by then.
        std::function<void()> playedToEnd;
        // Once, when playback can't go on: the file changed or can't be decoded (AudioLoadError),
        // no sound server answered or it went away (PlaybackError), or anything else went wrong.
        // Playback then stays paused where it was for good; play, pause, seek and speed do nothing.
        std::function<void(std::exception_ptr)> failed;
    };

    // Opens the file, paused at 0, and begins connecting to `server` (empty: the one the environment
    // names). Throws AudioLoadError when the file holds no audio that can be played, PlaybackError
    // when no connection can even begin; a server that does not answer is told through `failed`.
    static std::unique_ptr<PulsePlayback> open(const std::filesystem::path& file, const std::string& server,
                                               Events events);
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // `rate` is kept within slowest and fastest.
    void play(float rate);
    void pause();
    void setRate(float rate);
    // To exactly `seconds` (0 for a negative time), playing or paused as before.
    void seek(double seconds);
    // The position of what is heard now, in seconds from the start of the audio.
    double position() const;
    // The container's length; 0 when it doesn't say.
    double duration() const { return duration_; }

private:
    struct StretcherDestroyer {
        void operator()(sonicStreamStruct* stretcher) const;
    };

    // What the file was when it was opened.
    struct Stamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const Stamp&) const = default;
    };

    // What one start of decoding (the open, or a seek) sets up afresh, from the media time `origin`.
    struct Run {
        double origin = 0;
        std::unique_ptr<FrameResampler> resampler;
        std::unique_ptr<sonicStreamStruct, StretcherDestroyer> stretcher;
        bool sawFrame = false;
        std::size_t skipFrames = 0;  // decoded frames before the origin, still to drop
        bool decoderEnded = false;
        std::vector<float> pending;  // stretched, not yet written
        std::size_t pendingStart = 0;
        // The media time at the end of what has been written to the server.
        double writtenTime = 0;
    };

    PulsePlayback(std::filesystem::path file, Stamp stamp, std::unique_ptr<PulseClient> client,
                  std::unique_ptr<AudioDecoder> decoder, Events events);
    static Stamp stampOf(const std::filesystem::path& file);
    pa_sample_spec spec() const;
    std::size_t frameBytes() const { return sizeof(float) * channels_; }
    void connected(bool ready);
    void connectStream();
    void streamReady();
    void restartDecoding(double seconds);
    void take(const std::vector<std::vector<float>>& planes, std::size_t count);
    // Decodes until `frames` frames wait or the audio has ended.
    void produce(std::size_t frames);
    void fill(std::size_t bytes);
    void drained(bool success);
    // position() with the lock held.
    double heard() const;
    void stateChanged();
    void cork(bool corked);
    // Keeps an operation that has no completion of its own until it is done or cancelled.
    void keep(pa_operation* operation);
    void cancelDrain();
    void cancelOperations();
    // Runs a libpulse callback's work: nothing it throws goes back into libpulse.
    template <typename Work>
    void guarded(Work work) noexcept;
    // Stops playback for good where it is and tells why.
    void fail(std::exception_ptr error) noexcept;

    std::filesystem::path file_;
    Stamp stamp_;
    std::unique_ptr<PulseClient> client_;
    std::unique_ptr<AudioDecoder> decoder_;
    Events events_;
    std::uint32_t rate_;
    std::uint8_t channels_;
    double duration_;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    std::vector<pa_operation*> operations_;
    Run run_;
    std::vector<float> interleaved_;

    float speed_ = 1.0f;
    bool playing_ = false;
    bool ready_ = false;
    bool failed_ = false;
    // The last position worked out, which stays once the server can't say or playback has failed.
    mutable double reached_ = 0;
};

}  // namespace quorvel::platform
