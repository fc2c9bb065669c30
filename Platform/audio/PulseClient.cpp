#include "Platform/audio/PulseClient.hpp"

#include <pulse/pulseaudio.h>

namespace quorvel::platform {

namespace {

void signalLoop(pa_context*, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

template <typename Result>
struct Request {
    pa_threaded_mainloop* mainloop;
    Result result{};

    static Request& of(void* data) { return *static_cast<Request*>(data); }
    void done() { pa_threaded_mainloop_signal(mainloop, 0); }
};

// Runs one introspection request and waits for it; the loop's lock must be held.
template <typename Result, typename Start>
Result await(pa_threaded_mainloop* mainloop, Start start) {
    Request<Result> request{mainloop};
    pa_operation* operation = start(&request);
    if (!operation) return request.result;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop);
    pa_operation_unref(operation);
    return request.result;
}

}  // namespace

std::unique_ptr<PulseClient> PulseClient::connect(const std::string& server) {
    pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
    if (!mainloop) return nullptr;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Quorvel");
    if (!context) {
        pa_threaded_mainloop_free(mainloop);
        return nullptr;
    }
    // Destroys both on every path that does not hand them to a client.
    std::unique_ptr<PulseClient> client(new PulseClient(mainloop, context));
    pa_context_set_state_callback(context, signalLoop, mainloop);
    if (pa_threaded_mainloop_start(mainloop) < 0) return nullptr;
    Lock lock(*client);
    // No autospawn: a recorder must not start a sound server of its own.
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
        pa_threaded_mainloop_wait(mainloop);
    }
    return client;
}

PulseClient::~PulseClient() {
    if (!mainloop_) return;
    pa_threaded_mainloop_lock(mainloop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

PulseClient::ServerDefaults PulseClient::defaults() {
    Lock lock(*this);
    return await<ServerDefaults>(mainloop_, [&](auto* request) {
        return pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& request = Request<ServerDefaults>::of(data);
                if (info) {
                    if (info->default_sink_name) request.result.sink = info->default_sink_name;
                    if (info->default_source_name) request.result.source = info->default_source_name;
                }
                request.done();
            },
            request);
    });
}

std::optional<PulseClient::SourceInfo> PulseClient::source(const std::string& name) {
    Lock lock(*this);
    return await<std::optional<SourceInfo>>(mainloop_, [&](auto* request) {
        return pa_context_get_source_info_by_name(
            context_, name.c_str(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                auto& request = Request<std::optional<SourceInfo>>::of(data);
                if (info && !request.result)
                    request.result = SourceInfo{info->sample_spec.rate, info->sample_spec.channels,
                                                info->monitor_of_sink != PA_INVALID_INDEX};
                if (end) request.done();
            },
            request);
    });
}

std::string PulseClient::monitorOf(const std::string& sink) {
    Lock lock(*this);
    return await<std::string>(mainloop_, [&](auto* request) {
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

PulseClient::Lock::Lock(const PulseClient& client) : mainloop_(client.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseClient::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

}  // namespace quorvel::platform
