#pragma once

namespace quorvel {

// Whether the microphone may be used. Linux desktops have no per-application prompt for the sound
// server, so the system's answer is always "authorized"; tests hand in a refusal.
class MicrophonePermission {
public:
    enum class Status { authorized, notDetermined, denied, restricted };

    virtual ~MicrophonePermission() = default;
    virtual Status status() const = 0;
    // Asks the user; only called while the status is notDetermined.
    virtual bool request() = 0;
};

class SoundServerMicrophonePermission : public MicrophonePermission {
public:
    Status status() const override { return Status::authorized; }
    bool request() override { return true; }
};

}  // namespace quorvel
