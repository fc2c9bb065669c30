#include "Platform/audio/PulseRecordStream.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <stdexcept>

namespace quorvel::platform {

namespace {

// With arrival timing, frames that arrive this much later than the frames before them account for
// mean the source lost audio (a server that hung, a drop): the clock moves on and the gap becomes
// silence. Less is the server holding audio back for a while and catching up afterwards.
constexpr double lostAudioSeconds = 2.0;
// With arrival timing, a source's first audio stays queued while the stream learns how it arrives:
// at least this much of it, until its arrivals have shown no earlier capture for a while (a stream
// that has just joined the server's graph may come late at first and catch up in a burst), and no
// longer than the limit.
constexpr double settlingSeconds = 0.5;
constexpr double steadySeconds = 0.3;
constexpr double settlingLimitSeconds = 3.0;
// How long a check waits, at most, for the server to choose a new default output.
constexpr int undecidedChecks = 8;
constexpr pa_usec_t undecidedMicroseconds = 250'000;

std::string serverError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseRecordStream::Timing PulseRecordStream::timingFor(const std::string& serverName) {
    return serverName.find("PipeWire") != std::string::npos ? Timing::arrival : Timing::reported;
}

PulseRecordStream::PulseRecordStream(PulseClient& client, const std::string& source, Format format, Role role,
                                     Timing timing, std::function<double()> clock, AudioHandler onAudio,
                                     EndHandler onEnd)
    : client_(client),
      format_(format),
      role_(role),
      timing_(timing),
      clock_(std::move(clock)),
      onAudio_(std::move(onAudio)),
      onEnd_(std::move(onEnd)) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate, format.channels};
    if (!pa_sample_spec_valid(&spec)) throw std::runtime_error("unsupported audio format");
    PulseClient::Lock lock(client_);
    // A stream that never became ready is let go with the server's reason.
    const auto fail = [this](const std::string& reason) {
        release();
        throw std::runtime_error(reason);
    };
    if (!open(source)) fail(serverError(client_.context()));
    const bool settled = client_.wait([this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) fail("the sound server isn't answering");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) fail(serverError(client_.context()));
    flowing_ = true;
    source_ = pa_stream_get_device_index(stream_);
    // The default output may change at any time; what it plays is what the computer plays.
    if (role_ == Role::computerAudio) client_.watchServer([this] { check(); });
}

bool PulseRecordStream::open(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format_.rate, format_.channels};
    stream_ = pa_stream_new(client_.context(), "Quorvel recording", &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, stateCallback, this);
    pa_stream_set_read_callback(stream_, readCallback, this);
    pa_stream_set_moved_callback(stream_, movedCallback, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(format_.fragmentFrames * pa_frame_size(&spec));
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    return pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) >= 0;
}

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

PulseRecordStream::~PulseRecordStream() { close(); }

void PulseRecordStream::close() {
    PulseClient::Lock lock(client_);
    // Audio held after a move comes from a source not yet known to be right: it is dropped.
    if (stream_ && flowing_ && !holding_ && pa_stream_get_state(stream_) == PA_STREAM_READY) readAvailable();
    cancelCheck();
    if (role_ == Role::computerAudio) client_.watchServer(nullptr);
    release();
}

void PulseRecordStream::readCallback(pa_stream*, std::size_t, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (!self.flowing_ || self.holding_) return;
    if (self.timing_ == Timing::arrival && !self.learnArrival(self.clock_())) return;
    self.readAvailable();
}

void PulseRecordStream::stateCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_threaded_mainloop_signal(self.client_.mainloop(), 0);
    if (self.replacing_ && state == PA_STREAM_READY) {
        self.replacing_ = false;
        self.source_ = pa_stream_get_device_index(stream);
        // Nothing was captured between the two streams: the new one's clock is learnt afresh.
        self.origin_.reset();
        self.resume();
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // Only a stream that was flowing reports its end; a failed connect throws instead. The connection
    // fails before its streams do, so a server that went away is told apart from a device.
    const bool serverGone = pa_context_get_state(self.client_.context()) != PA_CONTEXT_READY;
    if (!serverGone && self.role_ == Role::computerAudio && self.flowing_ && !self.replacing_) {
        // The output went without the server moving the stream (PipeWire's service ends it): a new
        // stream takes over on the default output's monitor, when there is one.
        self.release();
        self.holding_ = true;
        self.replacing_ = true;
        self.check();
        return;
    }
    self.end(serverGone ? Ending::serverGone : Ending::deviceGone);
}

void PulseRecordStream::movedCallback(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (!self.flowing_) return;
    self.source_ = pa_stream_get_device_index(stream);
    // What was queued before the move came from the old source: handed over when that one was right.
    if (self.holding_)
        self.discardAvailable();
    else
        self.readAvailable();
    self.holding_ = true;
    self.check();
}

void PulseRecordStream::check() {
    cancelCheck();
    wantedKnown_ = false;
    check_ = role_ == Role::microphone
                 ? pa_context_get_source_info_by_index(client_.context(), pa_stream_get_device_index(stream_),
                                                       inputCallback, this)
                 : pa_context_get_server_info(client_.context(), defaultOutputCallback, this);
    if (!check_) endHere();
}

void PulseRecordStream::inputCallback(pa_context*, const pa_source_info* info, int end, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    // A monitor would record the speakers as the microphone.
    if (info) self.wantedKnown_ = info->monitor_of_sink == PA_INVALID_INDEX;
    if (self.checkedDevice(end)) self.resume();
}

bool PulseRecordStream::checkedDevice(int end) {
    if (!end) return false;
    pa_operation_unref(check_);
    check_ = nullptr;
    if (!flowing_) return false;
    const bool found = wantedKnown_;
    if (!found) endHere();
    return found;
}

void PulseRecordStream::defaultOutputCallback(pa_context* context, const pa_server_info* info, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    pa_operation_unref(self.check_);
    self.check_ = nullptr;
    if (!self.flowing_) return;
    const std::string sink = info && info->default_sink_name ? info->default_sink_name : "";
    // A name in at-signs is the server's placeholder while it has not yet chosen a new default (its
    // old one just went): the choice is waited for, a while.
    if (sink.starts_with('@') && self.undecided_ < undecidedChecks) {
        ++self.undecided_;
        self.checkAgain_ = pa_context_rttime_new(context, pa_rtclock_now() + undecidedMicroseconds, recheckCallback, data);
        if (self.checkAgain_) return;
    }
    self.undecided_ = 0;
    // Without a real output there is nothing of the computer's to record.
    if (!sink.empty() && !sink.starts_with('@') && sink != PulseClient::standInSink)
        self.check_ = pa_context_get_sink_info_by_name(context, sink.c_str(), outputCallback, data);
    if (!self.check_) self.endHere();
}

void PulseRecordStream::recheckCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                        void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    api->time_free(event);
    self.checkAgain_ = nullptr;
    if (self.flowing_) self.check();
}

void PulseRecordStream::outputCallback(pa_context* context, const pa_sink_info* info, int end, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    if (info && info->monitor_source != PA_INVALID_INDEX && info->monitor_source_name) {
        self.wantedSource_ = info->monitor_source;
        self.wantedName_ = info->monitor_source_name;
        self.wantedKnown_ = true;
    }
    if (!self.checkedDevice(end)) return;
    if (self.replacing_) {
        if (!self.open(self.wantedName_)) self.endHere();
    } else if (self.source_ == self.wantedSource_) {
        self.resume();
    } else {
        self.check_ = pa_context_move_source_output_by_index(context, pa_stream_get_index(self.stream_),
                                                             self.wantedSource_, moveCallback, data);
        if (!self.check_) self.endHere();
    }
}

void PulseRecordStream::moveCallback(pa_context*, int success, void* data) {
    auto& self = *static_cast<PulseRecordStream*>(data);
    pa_operation_unref(self.check_);
    self.check_ = nullptr;
    if (!self.flowing_) return;
    if (!success) {
        self.endHere();
        return;
    }
    // Not every server tells of a move it was asked for (PipeWire's service does not).
    self.source_ = self.wantedSource_;
    self.resume();
}

void PulseRecordStream::resume() {
    if (!holding_) return;
    holding_ = false;
    // With arrival timing the stream's clock runs on: a server moves a stream without losing its
    // audio, and what was dropped from the wrong source is counted.
    readAvailable();
}

void PulseRecordStream::end(Ending ending) {
    if (!flowing_) return;
    flowing_ = false;
    if (onEnd_) onEnd_(ending);
}

void PulseRecordStream::endHere() {
    end(Ending::deviceGone);
    if (stream_) pa_stream_disconnect(stream_);
}

void PulseRecordStream::cancelCheck() {
    if (checkAgain_) {
        pa_threaded_mainloop_get_api(client_.mainloop())->time_free(checkAgain_);
        checkAgain_ = nullptr;
    }
    if (!check_) return;
    pa_operation_cancel(check_);
    pa_operation_unref(check_);
    check_ = nullptr;
}

bool PulseRecordStream::learnArrival(double now) {
    const std::size_t queuedBytes = pa_stream_readable_size(stream_);
    if (queuedBytes == std::size_t(-1)) return true;
    const auto queued = std::int64_t(queuedBytes / (format_.channels * sizeof(float)));
    // The last frame queued was captured by now at the latest.
    const double latest = now - double(covered_ + queued) / format_.rate;
    if (!origin_) {
        settling_ = Settling{covered_ + std::int64_t(settlingSeconds * format_.rate), now, now};
        origin_ = latest;
    } else if (latest - *origin_ > lostAudioSeconds) {
        origin_ = latest;
    } else if (latest < *origin_) {
        if (*origin_ - latest > 0.001) settling_.lowered = now;
        origin_ = latest;
    }
    return covered_ + queued >= settling_.untilFrame &&
           (now - settling_.lowered >= steadySeconds || now - settling_.began >= settlingLimitSeconds);
}

void PulseRecordStream::readAvailable() {
    if (timing_ == Timing::arrival) learnArrival(clock_());
    const std::size_t channels = format_.channels;
    const std::size_t frameBytes = channels * sizeof(float);
    for (;;) {
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = timing_ == Timing::reported && pa_stream_get_latency(stream_, &latency, &negative) == 0;
        const double now = clock_();
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        const std::size_t frames = bytes / frameBytes;
        if (!data) {
            // A hole (audio the server lost) has no samples; the timeline writer fills the gap.
            deliver();
        } else if (frames > 0) {
            if (pending_.empty()) {
                pendingFirst_ = covered_;
                // The latency is the age of the first frame not yet read.
                pendingTime_ = timed ? now - (negative ? 0.0 : double(latency) / 1e6) : now - double(frames) / format_.rate;
            }
            const auto* samples = static_cast<const float*>(data);
            pending_.insert(pending_.end(), samples, samples + frames * channels);
        }
        covered_ += std::int64_t(frames);
        pa_stream_drop(stream_);
    }
    // The server splits its fragments at memory-block boundaries; the pieces go out as one buffer.
    deliver();
}

void PulseRecordStream::discardAvailable() {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
        covered_ += std::int64_t(bytes / (format_.channels * sizeof(float)));
        pa_stream_drop(stream_);
    }
}

void PulseRecordStream::deliver() {
    if (pending_.empty()) return;
    // Arrivals after the first fragment of the buffer may have shown its capture to be earlier.
    const double captured =
        timing_ == Timing::arrival && origin_ ? *origin_ + double(pendingFirst_) / format_.rate : pendingTime_;
    onAudio_(pending_.data(), pending_.size() / format_.channels, captured);
    pending_.clear();
}

}  // namespace quorvel::platform
