/*
 * Posts jobs as queued calls on a QObject that lives on the making thread; closing deletes that
 * object.
 */
#include "Quorvel/speech/MainThreadMailbox.hpp"

#include <QMetaObject>

namespace quorvel {

std::shared_ptr<MainThreadMailbox> MainThreadMailbox::make() {
    return std::shared_ptr<MainThreadMailbox>(new MainThreadMailbox());
}

MainThreadMailbox::MainThreadMailbox() : receiver_(std::make_unique<QObject>()) {}

MainThreadMailbox::~MainThreadMailbox() = default;

void MainThreadMailbox::post(std::function<void()> job) {
    // Held through the invoke, so close() can't delete the receiver between the check and its use.
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    QMetaObject::invokeMethod(receiver_.get(), std::move(job), Qt::QueuedConnection);
}

void MainThreadMailbox::close() {
    // Declared outside the locked block, so the receiver and the jobs it drops are destroyed after
    // the mutex is released.
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(mutex_);
        receiver = std::move(receiver_);
    }
}

}  // namespace quorvel
