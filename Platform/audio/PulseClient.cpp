/*
 * Runs a PulseAudio context on a threaded main loop and turns its callbacks into calls that block
 * for a bounded time. `make` builds the loop and the context, `begin` starts the connection, and a
 * state change or the deadline timer ends it through `settle`, which tells the outcome once. The
 * queries start an operation and sleep in `wait` until the loop's thread has filled in the result
 * and signalled. The loop's lock guards what the two threads share.
 */
#include "Platform/audio/PulseClient.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <utility>

namespace quorvel::platform {

namespace {

// libpulse timers count in microseconds, so the 5000 ms time-out becomes 5,000,000.
constexpr pa_usec_t replyMicroseconds = std::chrono::microseconds(PulseClient::replyTimeout).count();

// Lives on the stack of `await` and travels through libpulse as untyped callback data, so no
// callback may run once `await` has returned.
template <typename Result>
struct Request {
    pa_threaded_mainloop* mainloop;
    Result result{};

    static Request& of(void* data) { return *static_cast<Request*>(data); }
    void done() { pa_threaded_mainloop_signal(mainloop, 0); }
};

// Runs one introspection request and waits for it, no longer than the reply time-out; the loop's
// lock must be held. Nothing of a request the server did not finish is kept.
template <typename Result, typename Start>
Result await(PulseClient& client, Start start) {
    Request<Result> request{client.mainloop()};
    pa_operation* operation = start(&request);
    // The request could not even be sent, as on a context that is not connected; the caller gets
    // the same empty result as after a time-out.
    if (!operation) return {};
    const bool finished =
        client.wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // A reply that comes later must not reach a request that is gone.
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished ? request.result : Result{};
}

// A timer on the loop that signals the waiters when it fires.
struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool passed = false;

    static void fired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto& deadline = *static_cast<Deadline*>(data);
        deadline.passed = true;
        pa_threaded_mainloop_signal(deadline.mainloop, 0);
    }
};

}  // namespace

std::unique_ptr<PulseClient> PulseClient::make() {
    pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
    if (!mainloop) return nullptr;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Quorvel");
    if (!context) {
        pa_threaded_mainloop_free(mainloop);
        return nullptr;
    }
    // Destroys both on every path that does not hand them to the caller.
    std::unique_ptr<PulseClient> client(new PulseClient(mainloop, context));
    // Set before the loop's thread starts, so no state change is missed. The raw pointer stays
    // good because handing on the unique_ptr does not move the client.
    pa_context_set_state_callback(
        context, [](pa_context*, void* self) { static_cast<PulseClient*>(self)->stateChanged(); }, client.get());
    if (pa_threaded_mainloop_start(mainloop) < 0) return nullptr;
    return client;
}

bool PulseClient::begin(const std::string& server, Connected connected) {
    // No autospawn: a recorder must not start a sound server of its own.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // Stored only once the connect call has succeeded: a state change raised inside a failing call
    // finds nothing to tell, and the return value alone reports the failure.
    connected_ = std::move(connected);
    connectDeadline_ = pa_context_rttime_new(
        context_, pa_rtclock_now() + replyMicroseconds,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<PulseClient*>(self)->settle(false);
        },
        this);
    return true;
}

std::unique_ptr<PulseClient> PulseClient::connect(const std::string& server) {
    struct Outcome {
        bool settled = false;
        bool ready = false;
    } outcome;
    auto client = make();
    if (!client) return nullptr;
    {
        // Held from before `begin`, so the outcome can't arrive between the check of `settled` and
        // the sleep; the wait gives the lock up while it sleeps.
        Lock lock(*client);
        // A failed `begin` tells nothing, so the outcome is settled by hand; otherwise the loop
        // below would never end.
        if (!client->begin(server, [&outcome](bool ready) { outcome = {true, ready}; })) outcome.settled = true;
        // The time-out settles the connection, so this ends.
        while (!outcome.settled) pa_threaded_mainloop_wait(client->mainloop_);
    }
    if (!outcome.ready) return nullptr;
    return client;
}

void PulseClient::stateChanged() {
    // Signalled on each change, also when nothing settles: a request asleep in `wait` must notice
    // that the context has failed.
    pa_threaded_mainloop_signal(mainloop_, 0);
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY)
        settle(true);
    else if (!PA_CONTEXT_IS_GOOD(state))
        settle(false);
}

// Reached on ready, on failure and on the deadline. A ready connection that fails later comes here
// too, but `connected_` is empty by then and nobody is told twice.
void PulseClient::settle(bool ready) {
    if (connectDeadline_) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(connectDeadline_);
        connectDeadline_ = nullptr;
    }
    // Once only: a connection that comes up after its time-out has been given up already.
    if (Connected connected = std::exchange(connected_, nullptr)) connected(ready);
    pa_threaded_mainloop_signal(mainloop_, 0);
}

// The order matters. Callbacks are detached before the disconnect, whose state change would
// otherwise call into a client being destroyed. The lock is released before the stop, which waits
// for the loop's thread to end, and only then can the loop be freed.
PulseClient::~PulseClient() {
    if (!mainloop_) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (connectDeadline_) pa_threaded_mainloop_get_api(mainloop_)->time_free(connectDeadline_);
    connected_ = nullptr;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

// A signal wakes waiters for whatever reason, so each wake-up only leads to another check of
// `done`.
bool PulseClient::wait(const std::function<bool()>& done) {
    if (done()) return true;
    Deadline deadline{mainloop_};
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + replyMicroseconds, Deadline::fired, &deadline);
    // Without a timer nothing would bound the wait, so it gives up at once.
    if (!timer) return false;
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
    // Freed before `deadline` leaves the stack, since the timer holds its address.
    pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    // Asked again, so a reply that arrives together with the deadline still counts.
    return done();
}

void PulseClient::watchServer(std::function<void()> changed) {
    serverChanged_ = std::move(changed);
    if (!serverChanged_) {
        // Only the local callback is removed; the subscription on the server is left as it is.
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        return;
    }
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
            auto& client = *static_cast<PulseClient*>(self);
            if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER && client.serverChanged_)
                client.serverChanged_();
        },
        this);
    // Dropping the reference does not cancel the request, and its outcome is not looked at.
    if (pa_operation* subscription = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(subscription);
}

PulseClient::ServerDefaults PulseClient::defaults() {
    Lock lock(*this);
    return await<ServerDefaults>(*this, [&](auto* request) {
        return pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& request = Request<ServerDefaults>::of(data);
                // `info` is null when the request fails; the waiter is signalled all the same. The
                // names are copied because libpulse's strings last only for the callback.
                if (info) {
                    if (info->server_name) request.result.name = info->server_name;
                    // A default sink named "auto_null" leaves `sink` empty, while the default
                    // source is passed on unfiltered, even if it is a monitor.
                    if (info->default_sink_name && std::string(info->default_sink_name) != standInSink)
                        request.result.sink = info->default_sink_name;
                    if (info->default_source_name) request.result.source = info->default_source_name;
                }
                request.done();
            },
            request);
    });
}

std::optional<PulseClient::SourceInfo> PulseClient::source(const std::string& name) {
    Lock lock(*this);
    return await<std::optional<SourceInfo>>(*this, [&](auto* request) {
        return pa_context_get_source_info_by_name(
            context_, name.c_str(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                auto& request = Request<std::optional<SourceInfo>>::of(data);
                if (info && !request.result)
                    request.result = SourceInfo{info->sample_spec.rate, info->sample_spec.channels,
                                                info->monitor_of_sink != PA_INVALID_INDEX};
                // libpulse calls once per entry with `end` 0, then a last time without an entry:
                // positive at the end of the list, negative on an error such as an unknown name.
                // Both finish the request.
                if (end) request.done();
            },
            request);
    });
}

std::string PulseClient::monitorOf(const std::string& sink) {
    Lock lock(*this);
    return await<std::string>(*this, [&](auto* request) {
        return pa_context_get_sink_info_by_name(
            context_, sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int end, void* data) {
                auto& request = Request<std::string>::of(data);
                if (info && info->monitor_source_name) request.result = info->monitor_source_name;
                if (end) request.done();
            },
            request);
    });
}

// Keeps the loop's pointer, so the client must outlive the lock: its destructor frees the loop
// that is unlocked here.
PulseClient::Lock::Lock(const PulseClient& client) : mainloop_(client.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseClient::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

}  // namespace quorvel::platform
