#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace quorvel {

// Turns SIGINT and SIGTERM into a Qt signal on the thread that made the object: the handler only
// writes to a pipe, which a socket notifier reads. One at a time per process; the handlers that
// were there before come back when it goes away. Throws std::system_error when it cannot install.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    // Once for each batch of signals that arrived since the last one.
    void quitRequested();

private:
    void drain();

    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvel
