#pragma once

#include <QObject>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace quorvel {

// Hands work from any thread to the thread of the object that made it, in the order it was
// posted, until closed. Shared with the threads that post, so a late post after the owner is gone
// is dropped instead of reaching a destroyed object. The owner closes it before it goes away.
class MainThreadMailbox : public std::enable_shared_from_this<MainThreadMailbox> {
public:
    // A call whose answer can no longer come because the mailbox was closed.
    class Closed : public std::runtime_error {
    public:
        Closed() : std::runtime_error("the receiving object is gone") {}
    };

    // Made on the thread that is to run the work.
    static std::shared_ptr<MainThreadMailbox> make();
    ~MainThreadMailbox();

    // Runs `job` on the receiving thread later; dropped once closed.
    void post(std::function<void()> job);

    // Runs `job` on the receiving thread and waits for its result; its exception is rethrown here.
    // Throws Closed when the mailbox is closed before the job ran. Never call it on that thread.
    template <class Job>
    auto call(Job job) -> std::invoke_result_t<Job> {
        using Result = std::invoke_result_t<Job>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        // The job is the promise's only owner: a job dropped by close() breaks it and wakes us.
        post([promise = std::move(promise), job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    promise->set_value();
                } else {
                    promise->set_value(job());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        try {
            return future.get();
        } catch (const std::future_error&) {
            throw Closed();
        }
    }

    // Waits for `future` on a thread of its own, then runs `done` with it on the receiving thread
    // (unless closed by then).
    template <class T, class Done>
    void whenReady(std::future<T> future, Done done) {
        auto shared = std::make_shared<std::future<T>>(std::move(future));
        std::thread([self = shared_from_this(), shared, done = std::move(done)]() mutable {
            shared->wait();
            self->post([shared, done = std::move(done)]() mutable { done(*shared); });
        }).detach();
    }

    // On the receiving thread: drops what is still waiting and refuses what comes later.
    void close();

private:
    MainThreadMailbox();

    std::mutex mutex_;
    std::unique_ptr<QObject> receiver_;  // deleting it discards the calls still queued for it
};

}  // namespace quorvel
