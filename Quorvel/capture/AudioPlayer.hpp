#pragma once

#include <QObject>
#include <QString>

namespace quorvel {

// A player of one loaded audio file. It pauses by itself at the end. Signals come on the GUI thread.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void play(float rate) = 0;
    virtual void pause() = 0;
    // Changes the speed of playback under way.
    virtual void setRate(float rate) = 0;
    // To exactly `seconds`, playing or paused as before.
    virtual void seek(double seconds) = 0;
    // The loaded file's length in seconds; 0, NaN or infinite while it isn't known.
    virtual double duration() const = 0;
    // False while the player waits for its sound output; what is asked of it meanwhile (play, a
    // seek, a speed) takes effect once it is ready.
    virtual bool isReady() const { return true; }

signals:
    void readyChanged();
    // The position, about ten times a second.
    void timeChanged(double seconds);
    // Once each time playback reaches the end.
    void playedToEnd();
    // Playback stopped, or couldn't start, for the reason given in the user's words. The player is
    // paused at the position it last reported; a later play tries again.
    void stopped(const QString& notice);
};

}  // namespace quorvel
