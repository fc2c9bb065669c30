#include "Platform/audio/PulsePlayback.hpp"

#include <pulse/pulseaudio.h>
#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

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

// Runs an operation's completion without waiting for it.
void release(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

}  // namespace

std::unique_ptr<PulsePlayback> PulsePlayback::open(const std::filesystem::path& file,
                                                   std::function<void()> playedToEnd) {
    std::unique_ptr<AudioDecoder> decoder;
    try {
        decoder = std::make_unique<AudioDecoder>(file);
    } catch (const std::exception&) {
        return nullptr;  // a file that can't be played gives a player that never moves
    }
    if (decoder->sampleRate() < static_cast<int>(lowestRate) || decoder->sampleRate() > static_cast<int>(highestRate) ||
        decoder->channels() < 1)
        return nullptr;
    auto client = PulseClient::connect("");
    if (!client) return nullptr;
    std::unique_ptr<PulsePlayback> playback(
        new PulsePlayback(std::move(client), std::move(decoder), std::move(playedToEnd)));
    playback->connectStream();
    return playback->stream_ ? std::move(playback) : nullptr;
}

PulsePlayback::PulsePlayback(std::unique_ptr<PulseClient> client, std::unique_ptr<AudioDecoder> decoder,
                             std::function<void()> playedToEnd)
    : client_(std::move(client)),
      decoder_(std::move(decoder)),
      playedToEnd_(std::move(playedToEnd)),
      rate_(static_cast<std::uint32_t>(decoder_->sampleRate())),
      channels_(static_cast<std::uint8_t>(std::min<int>(decoder_->channels(), mostChannels))),
      duration_(decoder_->declaredDuration()),
      stretcher_(nullptr, sonicDestroyStream) {}

PulsePlayback::~PulsePlayback() {
    PulseClient::Lock lock(*client_);
    if (!stream_) return;
    // Callbacks may come after the disconnect; they are detached first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulsePlayback::connectStream() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, channels_};
    PulseClient::Lock lock(*client_);
    restartDecoding(0);
    pa_stream* stream = pa_stream_new(client_->context(), "Meeting audio", &spec, nullptr);
    if (!stream) return;
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* self) {
            pa_threaded_mainloop_signal(static_cast<PulsePlayback*>(self)->client_->mainloop(), 0);
        },
        this);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(bufferedMicroseconds, &spec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    bool ready = pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) >= 0;
    while (ready) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) break;
        ready = PA_STREAM_IS_GOOD(state);
        if (ready) pa_threaded_mainloop_wait(client_->mainloop());
    }
    if (!ready) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return;
    }
    stream_ = stream;
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, std::size_t bytes, void* self) { static_cast<PulsePlayback*>(self)->fill(bytes); },
        this);
    // Filled while paused, so the first play is heard at once.
    fill(pa_stream_writable_size(stream_));
}

void PulsePlayback::restartDecoding(double seconds) {
    ++generation_;
    decoder_->seek(seconds);
    resampler_ = std::make_unique<FrameResampler>(
        static_cast<int>(rate_), channels_,
        [this](const std::vector<std::vector<float>>& planes, std::size_t count) { take(planes, count); });
    stretcher_.reset(sonicCreateStream(static_cast<int>(rate_), channels_));
    if (stretcher_) sonicSetSpeed(stretcher_.get(), speed_);
    decoderEnded_ = false;
    draining_ = false;
    seekTarget_ = seconds;
    sawFrame_ = false;
    skipFrames_ = 0;
    pending_.clear();
    pendingStart_ = 0;
    writtenTime_ = seconds;
}

void PulsePlayback::take(const std::vector<std::vector<float>>& planes, std::size_t count) {
    std::size_t first = std::min(skipFrames_, count);
    skipFrames_ -= first;
    if (first == count || !stretcher_) return;
    interleaved_.resize((count - first) * channels_);
    for (std::size_t frame = first; frame < count; ++frame)
        for (std::size_t channel = 0; channel < channels_; ++channel)
            interleaved_[(frame - first) * channels_ + channel] = planes[channel][frame];
    sonicWriteFloatToStream(stretcher_.get(), interleaved_.data(), static_cast<int>(count - first));
}

void PulsePlayback::produce(std::size_t frames) {
    if (!stretcher_) return;
    const auto waiting = [&] { return (pending_.size() - pendingStart_) / channels_; };
    while (waiting() < frames && !decoderEnded_) {
        const bool more = decoder_->decodeNext([&](const AVFrame& frame) {
            if (!sawFrame_) {
                // Decoding restarts at the point before the target that it can start from.
                sawFrame_ = true;
                const double ahead = seekTarget_ - decoder_->startOf(frame);
                skipFrames_ = ahead > 0 ? static_cast<std::size_t>(std::llround(ahead * rate_)) : 0;
            }
            resampler_->add(frame);
        });
        if (!more) {
            resampler_->drain();
            sonicFlushStream(stretcher_.get());
            decoderEnded_ = true;
        }
        const int available = sonicSamplesAvailable(stretcher_.get());
        if (available <= 0) continue;
        const std::size_t kept = pending_.size() - pendingStart_;
        std::move(pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_), pending_.end(), pending_.begin());
        pendingStart_ = 0;
        pending_.resize(kept + static_cast<std::size_t>(available) * channels_);
        const int read = sonicReadFloatFromStream(stretcher_.get(), pending_.data() + kept, available);
        pending_.resize(kept + static_cast<std::size_t>(std::max(read, 0)) * channels_);
    }
}

void PulsePlayback::fill(std::size_t bytes) {
    if (!stream_ || bytes == static_cast<std::size_t>(-1)) return;
    const std::size_t frameBytes = sizeof(float) * channels_;
    produce(bytes / frameBytes);
    const std::size_t frames = std::min(bytes / frameBytes, (pending_.size() - pendingStart_) / channels_);
    if (frames > 0) {
        pa_stream_write(stream_, pending_.data() + pendingStart_, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        pendingStart_ += frames * channels_;
        // Each frame written stands for `speed_` frames of the file.
        writtenTime_ += static_cast<double>(frames) * speed_ / rate_;
    }
    if (decoderEnded_ && pendingStart_ == pending_.size() && !draining_ && playing_) {
        draining_ = true;
        const std::uint64_t generation = generation_;
        struct Drain {
            PulsePlayback* self;
            std::uint64_t generation;
        };
        release(pa_stream_drain(
            stream_,
            [](pa_stream*, int success, void* data) {
                const std::unique_ptr<Drain> drain(static_cast<Drain*>(data));
                if (drain->generation == drain->self->generation_) drain->self->drained(success != 0);
            },
            new Drain{this, generation}));
    }
}

void PulsePlayback::drained(bool success) {
    draining_ = false;
    if (!success || !playing_) return;
    playing_ = false;
    cork(true);
    if (playedToEnd_) playedToEnd_();
}

void PulsePlayback::cork(bool corked) {
    release(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
    // After a drain the server waits for a full buffer again; what is written plays at once.
    if (!corked) release(pa_stream_trigger(stream_, nullptr, nullptr));
}

void PulsePlayback::play(float rate) {
    PulseClient::Lock lock(*client_);
    speed_ = boundedSpeed(rate);
    if (stretcher_) sonicSetSpeed(stretcher_.get(), speed_);
    playing_ = true;
    cork(false);
    fill(pa_stream_writable_size(stream_));
}

void PulsePlayback::pause() {
    PulseClient::Lock lock(*client_);
    playing_ = false;
    cork(true);
}

void PulsePlayback::setRate(float rate) {
    PulseClient::Lock lock(*client_);
    speed_ = boundedSpeed(rate);
    if (stretcher_) sonicSetSpeed(stretcher_.get(), speed_);
}

void PulsePlayback::seek(double seconds) {
    PulseClient::Lock lock(*client_);
    restartDecoding(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0);
    // What the server still holds is dropped; the new position follows right behind.
    release(pa_stream_flush(stream_, nullptr, nullptr));
    fill(pa_stream_writable_size(stream_));
    if (playing_) release(pa_stream_trigger(stream_, nullptr, nullptr));
}

double PulsePlayback::position() const {
    PulseClient::Lock lock(*client_);
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return seekTarget_;
    const double heardAgo = negative ? 0 : static_cast<double>(latency) / 1e6;
    // Just after a seek the server may still count what the flush dropped.
    return std::clamp(writtenTime_ - heardAgo * speed_, seekTarget_, std::max(writtenTime_, seekTarget_));
}

}  // namespace quorvel::platform
