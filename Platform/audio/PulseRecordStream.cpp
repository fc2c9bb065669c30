#include "Platform/audio/PulseRecordStream.hpp"

#include <pulse/pulseaudio.h>

#include <stdexcept>

namespace quorvel::platform {

namespace {

std::string serverError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseRecordStream::PulseRecordStream(PulseClient& client, const std::string& source, Format format, bool followDevice,
                                     std::function<double()> clock, AudioHandler onAudio, EndHandler onEnd)
    : client_(client),
      format_(format),
      clock_(std::move(clock)),
      onAudio_(std::move(onAudio)),
      onEnd_(std::move(onEnd)) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate, format.channels};
    if (!pa_sample_spec_valid(&spec)) throw std::runtime_error("unsupported audio format");
    PulseClient::Lock lock(client_);
    stream_ = pa_stream_new(client_.context(), "Quorvel recording", &spec, nullptr);
    if (!stream_) throw std::runtime_error(serverError(client_.context()));
    pa_stream_set_state_callback(stream_, stateCallback, this);
    pa_stream_set_read_callback(stream_, readCallback, this);
    if (followDevice) pa_stream_set_moved_callback(stream_, movedCallback, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(format.fragmentFrames * pa_frame_size(&spec));
    auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (!followDevice) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    // A stream that never became ready is let go with the server's reason.
    const auto fail = [this] {
        const std::string reason = serverError(client_.context());
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        throw std::runtime_error(reason);
    };
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) fail();
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            flowing_ = true;
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) fail();
        pa_threaded_mainloop_wait(client_.mainloop());
    }
}

PulseRecordStream::~PulseRecordStream() { close(); }

void PulseRecordStream::close() {
    PulseClient::Lock lock(client_);
    if (!stream_) return;
    // Audio held after a move comes from a source not yet known to be an input: it is dropped.
    if (flowing_ && !holding_ && pa_stream_get_state(stream_) == PA_STREAM_READY) readAvailable();
    cancelCheck();
    // Callbacks may come after the disconnect; they are detached first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseRecordStream::readCallback(pa_stream*, std::size_t, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (self.flowing_ && !self.holding_) self.readAvailable();
}

void PulseRecordStream::stateCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_threaded_mainloop_signal(self.client_.mainloop(), 0);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // Only a stream that was flowing reports its end; a failed connect throws instead. The connection
    // fails before its streams do, so a server that went away is told apart from a device.
    const bool serverGone = pa_context_get_state(self.client_.context()) != PA_CONTEXT_READY;
    self.end(serverGone ? Ending::serverGone : Ending::deviceGone);
}

void PulseRecordStream::movedCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (!self.flowing_) return;
    // What was queued before the move came from the old device; what follows waits for the check.
    if (!self.holding_) self.readAvailable();
    self.holding_ = true;
    self.movedToInput_ = false;
    self.cancelCheck();
    self.check_ = pa_context_get_source_info_by_index(self.client_.context(), pa_stream_get_device_index(stream),
                                                      movedToCallback, &self);
    if (!self.check_) self.end(Ending::deviceGone);
}

void PulseRecordStream::movedToCallback(pa_context*, const pa_source_info* info, int end, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (info) self.movedToInput_ = info->monitor_of_sink == PA_INVALID_INDEX;
    if (!end) return;
    pa_operation_unref(self.check_);
    self.check_ = nullptr;
    if (!self.flowing_) return;
    if (!self.movedToInput_) {
        // A monitor would record the speakers as the microphone: the stream ends where the device went.
        self.end(Ending::deviceGone);
        pa_stream_disconnect(self.stream_);
        return;
    }
    self.holding_ = false;
    self.readAvailable();
}

void PulseRecordStream::end(Ending ending) {
    if (!flowing_) return;
    flowing_ = false;
    if (onEnd_) onEnd_(ending);
}

void PulseRecordStream::cancelCheck() {
    if (!check_) return;
    pa_operation_cancel(check_);
    pa_operation_unref(check_);
    check_ = nullptr;
}

void PulseRecordStream::readAvailable() {
    const std::size_t channels = format_.channels;
    const std::size_t frameBytes = channels * sizeof(float);
    for (;;) {
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = pa_stream_get_latency(stream_, &latency, &negative) == 0;
        const double now = clock_();
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        if (!data) {
            // A hole (audio the server lost) has no samples; the timeline writer fills the gap.
            deliver();
        } else if (const std::size_t frames = bytes / frameBytes; frames > 0) {
            // The latency is the age of the first frame not yet read.
            if (pending_.empty())
                pendingTime_ = now - (timed ? (negative ? 0.0 : double(latency) / 1e6) : double(frames) / format_.rate);
            const auto* samples = static_cast<const float*>(data);
            pending_.insert(pending_.end(), samples, samples + frames * channels);
        }
        pa_stream_drop(stream_);
    }
    // The server splits its fragments at memory-block boundaries; the pieces go out as one buffer.
    deliver();
}

void PulseRecordStream::deliver() {
    if (pending_.empty()) return;
    onAudio_(pending_.data(), pending_.size() / format_.channels, pendingTime_);
    pending_.clear();
}

}  // namespace quorvel::platform
