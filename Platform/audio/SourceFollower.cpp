#include "Platform/audio/SourceFollower.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <stdexcept>
#include <utility>

namespace quorvel::platform {

namespace {

// How soon the server is asked again while it has not chosen a new default output (its old one just
// went), or its choice went before it could be looked up.
constexpr pa_usec_t recheckMicroseconds = 250'000;
// A headset that reconnects or changes its profile is back within a second or two; an output gone for
// longer is told.
constexpr pa_usec_t outputLostMicroseconds = 2'000'000;

}  // namespace

SourceFollower::SourceFollower(PulseClient& client, Role role, PulseRecordStream::Format format,
                               std::function<double()> clock, Handlers handlers)
    : client_(client),
      role_(role),
      format_(format),
      clock_(std::move(clock)),
      handlers_(std::move(handlers)) {
    if (role_ != Role::computerAudio) return;
    PulseClient::Lock lock(client_);
    // The default output may change at any time; what it plays is what the computer plays. A change
    // while starting is seen by the check that ends the start.
    client_.watchServer([this] {
        if (state_ != State::starting && state_ != State::ended) check();
    });
}

SourceFollower::~SourceFollower() { stop(); }

void SourceFollower::start(const std::string& source, CaptureClock::Timing timing) {
    PulseClient::Lock lock(client_);
    timing_ = timing;
    current_ = open(source, false);
    try {
        current_->awaitReady();
    } catch (const std::runtime_error&) {
        current_.reset();
        throw;
    }
    followed_ = current_->source();
    state_ = State::following;
    if (role_ == Role::computerAudio) check();
}

bool SourceFollower::movedAway() const {
    return role_ == Role::computerAudio && current_ && current_->source() != followed_;
}

void SourceFollower::closeCurrent(std::optional<double> until) {
    // What the server moved to a source of its choice (the microphone, even) since is not the computer's.
    if (movedAway())
        current_->abandon();
    else
        current_->close(until);
}

std::unique_ptr<PulseRecordStream> SourceFollower::open(const std::string& source, bool held) {
    PulseRecordStream::Handlers handlers{
        handlers_.audio,
        [this] {
            if (next_ && next_->heldSince()) handOver();
        },
        // Where the server moved the stream is checked before its audio goes on.
        [this](std::uint32_t) { check(); },
        [this](Ending ending) { streamEnded(ending); },
    };
    return std::make_unique<PulseRecordStream>(client_, source, format_, timing_, clock_, std::move(handlers), held);
}

void SourceFollower::check() {
    cancelCheck();
    wantedKnown_ = false;
    if (role_ == Role::microphone) {
        if (current_)
            check_ = pa_context_get_source_info_by_index(client_.context(), current_->source(), inputCallback, this);
    } else {
        check_ = pa_context_get_server_info(client_.context(), serverInfoCallback, this);
    }
    // A request that cannot be sent now is sent again in a moment; a connection that is going ends
    // the streams, and they tell.
    if (!check_) checkLater();
}

void SourceFollower::checkLater() {
    if (checkAgain_) return;
    checkAgain_ = pa_context_rttime_new(client_.context(), pa_rtclock_now() + recheckMicroseconds, recheckCallback, this);
}

void SourceFollower::recheckCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto& self = *static_cast<SourceFollower*>(data);
    api->time_free(event);
    self.checkAgain_ = nullptr;
    if (self.state_ != State::ended) self.check();
}

void SourceFollower::cancelCheck() {
    if (checkAgain_) {
        pa_threaded_mainloop_get_api(client_.mainloop())->time_free(checkAgain_);
        checkAgain_ = nullptr;
    }
    if (!check_) return;
    pa_operation_cancel(check_);
    pa_operation_unref(check_);
    check_ = nullptr;
}

void SourceFollower::inputCallback(pa_context*, const pa_source_info* info, int end, void* data) {
    auto& self = *static_cast<SourceFollower*>(data);
    // A monitor would record the speakers as the microphone.
    if (info) self.wantedKnown_ = info->monitor_of_sink == PA_INVALID_INDEX;
    if (!end) return;
    pa_operation_unref(std::exchange(self.check_, nullptr));
    self.retired_.clear();
    if (self.state_ != State::following || !self.current_) return;
    if (self.wantedKnown_)
        self.current_->resume();
    else
        self.end(Ending::deviceGone);
}

void SourceFollower::serverInfoCallback(pa_context* context, const pa_server_info* info, void* data) {
    auto& self = *static_cast<SourceFollower*>(data);
    pa_operation_unref(std::exchange(self.check_, nullptr));
    self.retired_.clear();
    if (self.state_ == State::ended) return;
    const std::string sink = info && info->default_sink_name ? info->default_sink_name : "";
    // A name in at-signs is the server's placeholder while it has not yet chosen a new default (its old
    // one just went): what is recorded goes on, and the choice is waited for.
    if (sink.starts_with('@')) {
        self.checkLater();
        return;
    }
    if (sink.empty() || sink == PulseClient::standInSink) {
        self.noOutput();
        return;
    }
    self.check_ = pa_context_get_sink_info_by_name(context, sink.c_str(), outputCallback, data);
    if (!self.check_) self.checkLater();
}

void SourceFollower::outputCallback(pa_context*, const pa_sink_info* info, int end, void* data) {
    auto& self = *static_cast<SourceFollower*>(data);
    if (info && info->monitor_source != PA_INVALID_INDEX && info->monitor_source_name) {
        self.wantedSource_ = info->monitor_source;
        self.wantedName_ = info->monitor_source_name;
        self.wantedKnown_ = true;
    }
    if (!end) return;
    pa_operation_unref(std::exchange(self.check_, nullptr));
    self.retired_.clear();
    if (self.state_ == State::ended) return;
    // It went between the two replies: the server chooses again.
    if (!self.wantedKnown_) {
        self.checkLater();
        return;
    }
    self.follow(self.wantedSource_, self.wantedName_);
}

void SourceFollower::follow(std::uint32_t monitor, const std::string& name) {
    if (current_ && current_->source() == monitor) {
        // Still, or again, the output recorded (the server may have moved the stream there): a switch
        // under way is called off.
        next_.reset();
        followed_ = monitor;
        current_->resume();
        state_ = State::following;
        return;
    }
    if (next_ && nextSource_ == monitor) return;
    next_.reset();
    // What the old output plays from now on waits, to be handed over up to the new one's first audio; what
    // the server moved elsewhere goes.
    if (movedAway()) retire(current_);
    if (current_) current_->hold();
    try {
        if (!current_) {
            // Nothing to hand over from: the new output's audio goes on from its first.
            current_ = open(name, false);
            followed_ = monitor;
            cancelLostTimer();
            state_ = State::following;
            return;
        }
        next_ = open(name, true);
        nextSource_ = monitor;
        state_ = State::switching;
    } catch (const std::runtime_error&) {
        // The connection is going; its streams tell. Meanwhile the old output goes on, if there is one.
        if (current_) current_->resume();
        checkLater();
    }
}

void SourceFollower::handOver() {
    const double since = *next_->heldSince();
    if (current_) {
        closeCurrent(since);
        retire(current_);
    }
    current_ = std::move(next_);
    followed_ = nextSource_;
    current_->resume();
    state_ = State::following;
}

void SourceFollower::noOutput() {
    next_.reset();
    if (current_) {
        closeCurrent();
        retire(current_);
    }
    waitForOutput();
}

void SourceFollower::waitForOutput() {
    if (state_ == State::waitingForOutput) return;
    state_ = State::waitingForOutput;
    if (handlers_.outputGone) handlers_.outputGone();
    cancelLostTimer();
    lostTimer_ = pa_context_rttime_new(client_.context(), pa_rtclock_now() + outputLostMicroseconds, lostCallback, this);
}

void SourceFollower::lostCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto& self = *static_cast<SourceFollower*>(data);
    api->time_free(event);
    self.lostTimer_ = nullptr;
    if (self.state_ == State::waitingForOutput && self.handlers_.outputLost) self.handlers_.outputLost();
}

void SourceFollower::cancelLostTimer() {
    if (!lostTimer_) return;
    pa_threaded_mainloop_get_api(client_.mainloop())->time_free(lostTimer_);
    lostTimer_ = nullptr;
}

void SourceFollower::streamEnded(Ending ending) {
    if (ending == Ending::serverGone || role_ == Role::microphone) {
        end(ending);
        return;
    }
    // The output went with its stream (the server does not move the computer's audio): whichever
    // was opening or recording goes, and the default output is looked up again.
    if (next_ && next_->ended()) retire(next_);
    if (current_ && current_->ended()) retire(current_);
    if (!next_ && current_) {
        if (!movedAway()) current_->resume();
        state_ = State::following;
    } else if (!next_) {
        waitForOutput();
    }
    check();
}

void SourceFollower::end(Ending ending) {
    if (state_ == State::ended) return;
    state_ = State::ended;
    cancelCheck();
    cancelLostTimer();
    if (next_) retire(next_);
    if (current_) retire(current_);
    if (handlers_.ended) handlers_.ended(ending);
}

void SourceFollower::retire(std::unique_ptr<PulseRecordStream>& stream) {
    stream->abandon();
    retired_.push_back(std::move(stream));
}

void SourceFollower::stop() {
    PulseClient::Lock lock(client_);
    if (role_ == Role::computerAudio) client_.watchServer(nullptr);
    cancelCheck();
    cancelLostTimer();
    // Audio held after the server moved the microphone comes from a source not yet known to be right:
    // it is dropped.
    const bool unchecked = role_ == Role::microphone && current_ && current_->held();
    if (current_ && !unchecked) closeCurrent(next_ ? next_->heldSince() : std::nullopt);
    if (next_) next_->close();
    current_.reset();
    next_.reset();
    retired_.clear();
}

}  // namespace quorvel::platform
