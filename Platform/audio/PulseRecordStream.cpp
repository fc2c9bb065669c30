/*
 * Turns one PulseAudio record stream into timed buffers of float samples. Arrivals reach
 * readCallback, which feeds the clock through learn; once the clock can place them, readAvailable
 * empties the queue, cuts it at segment starts and passes the pieces through gather to deliver.
 * The count covered_ ties it together: it is the number of the first frame still queued, so it
 * advances with each fragment dropped from the queue, whether its audio went out or not. While the
 * stream is held, frames stay queued until resume or close reads them or a move discards them.
 */
#include "Platform/audio/PulseRecordStream.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel::platform {

namespace {

std::string serverError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseRecordStream::PulseRecordStream(PulseClient& client, const std::string& source, Format format,
                                     CaptureClock::Timing timing, std::function<double()> clock, Handlers handlers,
                                     bool held)
    : client_(client),
      format_(format),
      now_(std::move(clock)),
      handlers_(std::move(handlers)),
      clock_(timing, format.rate),
      held_(held) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate, format.channels};
    if (!pa_sample_spec_valid(&spec)) throw std::runtime_error("unsupported audio format");
    stream_ = pa_stream_new(client_.context(), "Quorvel recording", &spec, nullptr);
    if (!stream_) throw std::runtime_error(serverError(client_.context()));
    // Set before connecting, so that no state change or first fragment is missed.
    pa_stream_set_state_callback(stream_, stateCallback, this);
    pa_stream_set_read_callback(stream_, readCallback, this);
    pa_stream_set_moved_callback(stream_, movedCallback, this);
    pa_buffer_attr attributes{};
    // The largest value leaves the queue's limit to the server. The fragment size is in bytes:
    // 4096 stereo float frames are 4096 * 8 = 32768.
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(format_.fragmentFrames * pa_frame_size(&spec));
    // The first flag has the server fit the source's latency to the fragment size; the other two
    // keep timing figures fresh and interpolated, so delay can read a latency without waiting for
    // a reply.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    clock_.beginSegment(0);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
        // Copied before the release, whose own calls could replace the context's last error. The
        // release is needed here because a constructor that throws gets no destructor run.
        const std::string reason = serverError(client_.context());
        release();
        throw std::runtime_error(reason);
    }
}

PulseRecordStream::~PulseRecordStream() { release(); }

void PulseRecordStream::release() {
    if (!stream_) return;
    // Callbacks may come after the disconnect; they are detached first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseRecordStream::awaitReady() {
    // A stream that never became ready throws here instead of telling its end.
    awaiting_ = true;
    const bool settled = client_.wait([this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    awaiting_ = false;
    if (!settled) throw std::runtime_error("the sound server isn't answering");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) throw std::runtime_error(serverError(client_.context()));
}

// ready_ stays set once the stream has ended, and a released stream is null, so all three are
// checked.
bool PulseRecordStream::flowing() const { return stream_ && ready_ && !ended_; }

// Counts whole frames since the stream began, those still queued included. When the queue cannot
// be measured, the count falls back to what has already left it.
std::int64_t PulseRecordStream::received() const {
    const std::size_t queued = pa_stream_readable_size(stream_);
    if (queued == std::size_t(-1)) return covered_;
    return covered_ + std::int64_t(queued / (format_.channels * sizeof(float)));
}

std::optional<double> PulseRecordStream::delay() const {
    if (clock_.timing() != CaptureClock::Timing::reported) return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    // Fails until the first timing figures have come; the clock is then told of the arrival
    // without a delay. With a latency of 30000 microseconds and 480 frames queued at 48000 Hz, the
    // result is 0.03 - 0.01 = 0.02 seconds.
    if (pa_stream_get_latency(stream_, &latency, &negative) != 0) return std::nullopt;
    // The latency counts the frames still queued here too.
    const double queued = double(received() - covered_) / format_.rate;
    return (negative ? -1.0 : 1.0) * double(latency) / 1e6 - queued;
}

bool PulseRecordStream::learn() { return clock_.learn(now_(), received(), delay()); }

void PulseRecordStream::readCallback(pa_stream*, std::size_t, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (!self.flowing() || !self.learn()) return;
    if (!self.held_) {
        self.readAvailable();
        return;
    }
    // The clock goes on learning while held, but the first waiting frame is timed and announced
    // once per hold. An empty queue has no such frame yet.
    if (self.heldSince_ || self.received() == self.covered_) return;
    self.heldSince_ = self.clock_.timeOf(self.covered_);
    if (self.handlers_.waiting) self.handlers_.waiting();
}

void PulseRecordStream::stateCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    // Wakes awaitReady, which looks at the state again, whether the stream became ready or failed.
    pa_threaded_mainloop_signal(self.client_.mainloop(), 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && !self.ready_) {
        self.ready_ = true;
        self.source_ = pa_stream_get_device_index(stream);
        return;
    }
    if ((state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) || self.ended_) return;
    // Set even while awaitReady waits, so that flowing turns false although no handler is told.
    self.ended_ = true;
    if (self.awaiting_ || !self.handlers_.ended) return;
    // The connection fails before its streams do, so a server that went away is told apart from a device.
    const bool serverGone = pa_context_get_state(self.client_.context()) != PA_CONTEXT_READY;
    self.handlers_.ended(serverGone ? Ending::serverGone : Ending::deviceGone);
}

void PulseRecordStream::movedCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (!self.flowing()) return;
    self.source_ = pa_stream_get_device_index(stream);
    // What was queued before the move came from the old source: handed over when that one was let go on.
    self.learn();
    if (self.held_)
        self.discardAvailable();
    else
        self.readAvailable();
    // The queue has been emptied by now, so covered_ is the number of the first frame from the new
    // source. The hold is in place before the handler runs, which may therefore call resume.
    self.clock_.beginSegment(self.covered_);
    self.held_ = true;
    self.heldSince_.reset();
    if (self.handlers_.moved) self.handlers_.moved(self.source_);
}

// Forgetting the time lets the next read callback time the first waiting frame afresh and announce
// it again.
void PulseRecordStream::hold() {
    held_ = true;
    heldSince_.reset();
}

void PulseRecordStream::resume() {
    if (!held_) return;
    held_ = false;
    heldSince_.reset();
    // Audio whose timing is still being learnt goes on once it is known.
    if (flowing() && learn()) readAvailable();
}

void PulseRecordStream::close(std::optional<double> until) {
    if (flowing() && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // The clock learns of the last arrivals before they are timed. A held stream is read here
        // too, which is how its waiting audio can still go out up to a given time.
        learn();
        readAvailable(until);
    }
    release();
}

void PulseRecordStream::readAvailable(std::optional<double> until) {
    const std::size_t channels = format_.channels;
    const double rate = format_.rate;
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes mean an empty queue, which must not be dropped from; a hole has a size but no
        // data, and is dropped like any fragment.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        const auto frames = std::int64_t(bytes / (channels * sizeof(float)));
        if (!data) {
            // A hole (audio the server lost) has no samples; the timeline writer fills the gap.
            deliver();
        } else {
            const auto* samples = static_cast<const float*>(data);
            const std::int64_t end = covered_ + frames;
            for (std::int64_t frame = covered_; frame < end;) {
                // A buffer never spans two segments.
                const std::int64_t next = clock_.segmentStartIn(frame, end).value_or(end);
                const double captured = clock_.timeOf(frame);
                std::int64_t count = next - frame;
                // Keeps the frames captured before the limit. With a piece starting at 10.0 s and
                // a limit of 10.015625 s at 48000 Hz, 750 frames are kept; a piece starting after
                // the limit gives a negative number, clamped to 0. The rest is still counted and
                // dropped below.
                if (until) count = std::clamp(std::int64_t(std::floor((*until - captured) * rate)), std::int64_t(0), count);
                if (count > 0)
                    gather(samples + (frame - covered_) * std::int64_t(channels), std::size_t(count), captured,
                           clock_.startsSegment(frame));
                frame = next;
            }
        }
        covered_ += frames;
        pa_stream_drop(stream_);
    }
    // The server splits its fragments at memory-block boundaries; the pieces go out as one buffer.
    deliver();
}

// Dropped frames are counted as well, or the frame numbers would fall behind the clock's.
void PulseRecordStream::discardAvailable() {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
        covered_ += std::int64_t(bytes / (format_.channels * sizeof(float)));
        pa_stream_drop(stream_);
    }
}

void PulseRecordStream::gather(const float* samples, std::size_t frames, double captured, bool startsSegment) {
    if (startsSegment) deliver();
    // The time is that of the first frame gathered; later pieces only add samples. The pointer is
    // left null until delivery, since the vector may move as it grows.
    if (pending_.empty()) pendingBuffer_ = Buffer{nullptr, 0, captured, startsSegment};
    pending_.insert(pending_.end(), samples, samples + frames * format_.channels);
}

void PulseRecordStream::deliver() {
    if (pending_.empty()) return;
    // The samples belong to pending_, which is cleared after the call, so a handler must copy what
    // it wants to keep.
    pendingBuffer_.interleaved = pending_.data();
    pendingBuffer_.frames = pending_.size() / format_.channels;
    if (handlers_.audio) handlers_.audio(pendingBuffer_);
    pending_.clear();
}

}  // namespace quorvel::platform
