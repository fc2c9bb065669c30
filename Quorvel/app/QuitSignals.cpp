/*
 * Carries SIGINT and SIGTERM from a signal handler, where little may be called, to the event loop
 * through a non-blocking pipe. The pipe and the installed flag are shared by the whole process,
 * since a handler gets no object to work with.
 */
#include "Quorvel/app/QuitSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorvel {

namespace {

int pipeEnds[2] = {-1, -1};
std::atomic<bool> installed{false};

extern "C" void onQuitSignal(int) {
    // write may change errno under the code that the signal interrupted, so it is put back.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const auto written = write(pipeEnds[1], &byte, 1);
    errno = saved;
}

std::system_error lastError(const char* what) { return {errno, std::generic_category(), what}; }

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    // The exchange tests and sets in one step, so of two objects made at once one throws.
    if (installed.exchange(true)) throw std::logic_error("quit signals are already being watched");
    if (pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        installed = false;
        throw lastError("pipe for quit signals");
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &previousInterrupt_) != 0 || sigaction(SIGTERM, &action, &previousTerminate_) != 0) {
        // Taken before the calls below can overwrite errno.
        const auto error = lastError("quit signal handler");
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        installed = false;
        throw error;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals() {
    // The handlers go back before the pipe closes, so a later signal doesn't write to a closed or
    // reused descriptor.
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    notifier_.reset();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    installed = false;
}

void QuitSignals::drain() {
    char buffer[64];
    // Empties the pipe until read fails for lack of data. Three signals waiting together give
    // three bytes and one quitRequested.
    while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    emit quitRequested();
}

}  // namespace quorvel
