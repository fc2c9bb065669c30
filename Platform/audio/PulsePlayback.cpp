#include "Platform/audio/PulsePlayback.hpp"

#include <pulse/pulseaudio.h>
#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include "Platform/audio/PlaybackError.hpp"
#include "Platform/media/AudioLoadError.hpp"

namespace quorvel::platform {

namespace {

// What the server holds ahead of the speakers: short, so a seek while playing is heard at once.
constexpr pa_usec_t bufferedMicroseconds = 80'000;
constexpr std::uint32_t lowestRate = 8000;
constexpr std::uint32_t highestRate = 192000;
constexpr std::uint8_t mostChannels = 2;

float boundedSpeed(float rate) {
    return std::isfinite(rate) ? std::clamp(rate, PulsePlayback::slowest, PulsePlayback::fastest) : 1.0f;
}

}  // namespace

void PulsePlayback::StretcherDestroyer::operator()(sonicStreamStruct* stretcher) const {
    sonicDestroyStream(stretcher);
}

std::unique_ptr<PulsePlayback> PulsePlayback::open(const std::filesystem::path& file, const std::string& server,
                                                   Events events) {
    // Taken first, so that a change while the file is opened counts as one.
    const Stamp stamp = stampOf(file);
    auto decoder = std::make_unique<AudioDecoder>(file);
    if (decoder->sampleRate() < static_cast<int>(lowestRate) || decoder->sampleRate() > static_cast<int>(highestRate) ||
        decoder->channels() < 1)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    auto client = PulseClient::make();
    if (!client) throw PlaybackError(PlaybackError::Kind::noSoundOutput);
    std::unique_ptr<PulsePlayback> playback(
        new PulsePlayback(file, stamp, std::move(client), std::move(decoder), std::move(events)));
    PulseClient::Lock lock(*playback->client_);
    playback->restartDecoding(0);
    // Decoded while the server connects, so that the first play is heard at once; a file that fails
    // here can't be played.
    const pa_sample_spec spec = playback->spec();
    playback->produce(static_cast<std::size_t>(pa_usec_to_bytes(bufferedMicroseconds, &spec)) / playback->frameBytes());
    PulsePlayback* self = playback.get();
    if (!playback->client_->begin(server, [self](bool ready) { self->guarded([self, ready] { self->connected(ready); }); }))
        throw PlaybackError(PlaybackError::Kind::noSoundOutput);
    return playback;
}

PulsePlayback::PulsePlayback(std::filesystem::path file, Stamp stamp, std::unique_ptr<PulseClient> client,
                             std::unique_ptr<AudioDecoder> decoder, Events events)
    : file_(std::move(file)),
      stamp_(stamp),
      client_(std::move(client)),
      decoder_(std::move(decoder)),
      events_(std::move(events)),
      rate_(static_cast<std::uint32_t>(decoder_->sampleRate())),
      channels_(static_cast<std::uint8_t>(std::min<int>(decoder_->channels(), mostChannels))),
      duration_(decoder_->declaredDuration()) {}

PulsePlayback::~PulsePlayback() {
    {
        PulseClient::Lock lock(*client_);
        // Nothing pending may complete into a playback that is gone.
        client_->forgetConnected();
        cancelOperations();
        if (stream_) {
            // Callbacks may come after the disconnect; they are detached first.
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    // The loop ends before the decoder and the rest go.
    client_.reset();
}

PulsePlayback::Stamp PulsePlayback::stampOf(const std::filesystem::path& file) {
    std::error_code error;
    Stamp stamp{std::filesystem::file_size(file, error), {}};
    if (!error) stamp.modified = std::filesystem::last_write_time(file, error);
    // A file that is gone matches no stamp of one that was there.
    return error ? Stamp{static_cast<std::uintmax_t>(-1), {}} : stamp;
}

pa_sample_spec PulsePlayback::spec() const { return pa_sample_spec{PA_SAMPLE_FLOAT32LE, rate_, channels_}; }

void PulsePlayback::connected(bool ready) {
    if (!ready) throw PlaybackError(PlaybackError::Kind::noSoundOutput);
    connectStream();
}

void PulsePlayback::connectStream() {
    const pa_sample_spec spec = this->spec();
    pa_stream* stream = pa_stream_new(client_->context(), "Meeting audio", &spec, nullptr);
    if (!stream) throw PlaybackError(PlaybackError::Kind::noSoundOutput);
    stream_ = stream;
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* self) {
            auto* playback = static_cast<PulsePlayback*>(self);
            playback->guarded([playback] { playback->stateChanged(); });
        },
        this);
    pa_stream_set_write_callback(
        stream_,
        [](pa_stream*, std::size_t bytes, void* self) {
            auto* playback = static_cast<PulsePlayback*>(self);
            playback->guarded([playback, bytes] {
                if (playback->ready_) playback->fill(bytes);
            });
        },
        this);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(bufferedMicroseconds, &spec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        throw PlaybackError(PlaybackError::Kind::noSoundOutput);
}

void PulsePlayback::streamReady() {
    ready_ = true;
    // Filled while paused, so the first play is heard at once; what was asked for meanwhile holds.
    fill(pa_stream_writable_size(stream_));
    if (playing_) cork(false);
    if (events_.ready) events_.ready();
}

void PulsePlayback::restartDecoding(double seconds) {
    // A drain asked for before must not end playback from the new position.
    cancelDrain();
    decoder_->seek(seconds);
    run_ = Run{};
    run_.origin = seconds;
    run_.writtenTime = seconds;
    run_.resampler = std::make_unique<FrameResampler>(
        static_cast<int>(rate_), channels_,
        [this](const std::vector<std::vector<float>>& planes, std::size_t count) { take(planes, count); });
    run_.stretcher.reset(sonicCreateStream(static_cast<int>(rate_), channels_));
    if (!run_.stretcher) throw std::bad_alloc();
    sonicSetSpeed(run_.stretcher.get(), speed_);
    reached_ = seconds;
}

void PulsePlayback::take(const std::vector<std::vector<float>>& planes, std::size_t count) {
    const std::size_t first = std::min(run_.skipFrames, count);
    run_.skipFrames -= first;
    if (first == count) return;
    interleaved_.resize((count - first) * channels_);
    for (std::size_t frame = first; frame < count; ++frame)
        for (std::size_t channel = 0; channel < channels_; ++channel)
            interleaved_[(frame - first) * channels_ + channel] = planes[channel][frame];
    sonicWriteFloatToStream(run_.stretcher.get(), interleaved_.data(), static_cast<int>(count - first));
}

void PulsePlayback::produce(std::size_t frames) {
    const auto waiting = [&] { return (run_.pending.size() - run_.pendingStart) / channels_; };
    if (waiting() >= frames || run_.decoderEnded) return;
    // A file rewritten or cut short would play what is no longer there, or end early without a word.
    if (stampOf(file_) != stamp_) throw AudioLoadError(AudioLoadError::Kind::changed);
    while (waiting() < frames && !run_.decoderEnded) {
        const bool more = decoder_->decodeNext([&](const AVFrame& frame) {
            if (!run_.sawFrame) {
                // Decoding restarts at the point before the origin that it can start from.
                run_.sawFrame = true;
                const double ahead = run_.origin - decoder_->startOf(frame);
                run_.skipFrames = ahead > 0 ? static_cast<std::size_t>(std::llround(ahead * rate_)) : 0;
            }
            run_.resampler->add(frame);
        });
        if (!more) {
            if (stampOf(file_) != stamp_) throw AudioLoadError(AudioLoadError::Kind::changed);
            run_.resampler->drain();
            sonicFlushStream(run_.stretcher.get());
            run_.decoderEnded = true;
        }
        const int available = sonicSamplesAvailable(run_.stretcher.get());
        if (available <= 0) continue;
        auto& pending = run_.pending;
        const std::size_t kept = pending.size() - run_.pendingStart;
        std::move(pending.begin() + static_cast<std::ptrdiff_t>(run_.pendingStart), pending.end(), pending.begin());
        run_.pendingStart = 0;
        pending.resize(kept + static_cast<std::size_t>(available) * channels_);
        const int read = sonicReadFloatFromStream(run_.stretcher.get(), pending.data() + kept, available);
        pending.resize(kept + static_cast<std::size_t>(std::max(read, 0)) * channels_);
    }
}

void PulsePlayback::fill(std::size_t bytes) {
    if (!ready_ || failed_ || bytes == static_cast<std::size_t>(-1)) return;
    produce(bytes / frameBytes());
    const std::size_t frames = std::min(bytes / frameBytes(), (run_.pending.size() - run_.pendingStart) / channels_);
    if (frames > 0) {
        pa_stream_write(stream_, run_.pending.data() + run_.pendingStart, frames * frameBytes(), nullptr, 0,
                        PA_SEEK_RELATIVE);
        run_.pendingStart += frames * channels_;
        // Each frame written stands for `speed_` frames of the file.
        run_.writtenTime += static_cast<double>(frames) * speed_ / rate_;
    }
    if (run_.decoderEnded && run_.pendingStart == run_.pending.size() && !drain_ && playing_) {
        drain_ = pa_stream_drain(
            stream_,
            [](pa_stream*, int success, void* self) {
                auto* playback = static_cast<PulsePlayback*>(self);
                playback->guarded([playback, success] { playback->drained(success != 0); });
            },
            this);
    }
}

void PulsePlayback::drained(bool success) {
    pa_operation_unref(drain_);
    drain_ = nullptr;
    if (!success || !playing_) return;
    playing_ = false;
    cork(true);
    if (events_.playedToEnd) events_.playedToEnd();
}

void PulsePlayback::stateChanged() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY && !ready_) {
        streamReady();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        throw PlaybackError(ready_ ? PlaybackError::Kind::soundOutputLost : PlaybackError::Kind::noSoundOutput);
    }
}

void PulsePlayback::cork(bool corked) {
    keep(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
    // After a drain the server waits for a full buffer again; what is written plays at once.
    if (!corked) keep(pa_stream_trigger(stream_, nullptr, nullptr));
}

void PulsePlayback::keep(pa_operation* operation) {
    if (!operation) return;
    std::erase_if(operations_, [](pa_operation* kept) {
        if (pa_operation_get_state(kept) == PA_OPERATION_RUNNING) return false;
        pa_operation_unref(kept);
        return true;
    });
    operations_.push_back(operation);
}

void PulsePlayback::cancelDrain() {
    if (!drain_) return;
    pa_operation_cancel(drain_);
    pa_operation_unref(drain_);
    drain_ = nullptr;
}

void PulsePlayback::cancelOperations() {
    cancelDrain();
    for (pa_operation* operation : operations_) {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    operations_.clear();
}

template <typename Work>
void PulsePlayback::guarded(Work work) noexcept {
    try {
        work();
    } catch (...) {
        fail(std::current_exception());
    }
}

void PulsePlayback::fail(std::exception_ptr error) noexcept {
    if (failed_) return;
    heard();
    failed_ = true;
    playing_ = false;
    try {
        cancelDrain();
        if (ready_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) cork(true);
        if (events_.failed) events_.failed(error);
    } catch (...) {
        // Whoever was to be told can't be; playback stays stopped all the same.
    }
}

void PulsePlayback::play(float rate) {
    PulseClient::Lock lock(*client_);
    if (failed_) return;
    speed_ = boundedSpeed(rate);
    sonicSetSpeed(run_.stretcher.get(), speed_);
    playing_ = true;
    if (!ready_) return;
    guarded([this] {
        cork(false);
        fill(pa_stream_writable_size(stream_));
    });
}

void PulsePlayback::pause() {
    PulseClient::Lock lock(*client_);
    if (failed_) return;
    playing_ = false;
    if (ready_) guarded([this] { cork(true); });
}

void PulsePlayback::setRate(float rate) {
    PulseClient::Lock lock(*client_);
    if (failed_) return;
    speed_ = boundedSpeed(rate);
    sonicSetSpeed(run_.stretcher.get(), speed_);
}

void PulsePlayback::seek(double seconds) {
    PulseClient::Lock lock(*client_);
    if (failed_) return;
    guarded([this, seconds] {
        restartDecoding(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0);
        if (!ready_) return;
        // What the server still holds is dropped; the new position follows right behind.
        keep(pa_stream_flush(stream_, nullptr, nullptr));
        fill(pa_stream_writable_size(stream_));
        if (playing_) keep(pa_stream_trigger(stream_, nullptr, nullptr));
    });
}

double PulsePlayback::position() const {
    PulseClient::Lock lock(*client_);
    return heard();
}

// The invariant: `run_.writtenTime` is the media time just after the last frame written to the
// server, and the server holds `latency` of what was written, not yet heard, each second of which
// stands for `speed_` seconds of media. So what is heard is writtenTime - latency * speed, never
// before `run_.origin`, where this run of decoding began: just after a seek the server may still
// count what the flush dropped. Times count from the start of the audio (AudioDecoder's).
double PulsePlayback::heard() const {
    if (failed_ || !ready_) return reached_;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return reached_;
    const double heardAgo = negative ? 0 : static_cast<double>(latency) / 1e6;
    reached_ = std::clamp(run_.writtenTime - heardAgo * speed_, run_.origin, std::max(run_.writtenTime, run_.origin));
    return reached_;
}

}  // namespace quorvel::platform
