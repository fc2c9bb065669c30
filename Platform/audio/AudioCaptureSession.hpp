#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/audio/CaptureFiles.hpp"
#include "Platform/audio/PulseClient.hpp"
#include "Platform/audio/PulseRecordStream.hpp"
#include "Platform/audio/TimelineWriter.hpp"
#include "Platform/files/FileLock.hpp"

namespace quorvel::platform {

// Records one meeting into one folder: the server's default source into "microphone.caf" and,
// when asked, the default sink's monitor (what the computer plays) into "system.caf", both on one
// timeline that starts with the session and leaves out its pauses. The computer's audio follows the
// default output when the user picks another or plugs one in. The monitor also carries whatever
// this application itself plays. Used for one recording, never restarted.
//
// Threads: start and stop may block briefly (server round trips, each within the client's reply
// time-out) and run on the owner's thread;
// pause, resume, elapsed and isCapturingSystemAudio are safe from any thread. The callbacks run on
// the sound server client's thread, never with the session's lock held.
class AudioCaptureSession {
public:
    using Files = CaptureFiles;
    using Clock = std::function<double()>;

    struct Options {
        std::string server;  // empty: the server the environment names
        Clock clock;         // seconds on a monotonic clock; empty: monotonicNow
    };

    static constexpr const char* microphoneFileName = "microphone.caf";
    static constexpr const char* systemFileName = "system.caf";
    static constexpr const char* lockFileName = "session.lock";
    static constexpr std::size_t microphoneFragmentFrames = 4096;
    static constexpr std::uint32_t systemRate = 48000;
    // Why the microphone's stream ended, as onCaptureFailed tells it.
    static constexpr const char* serverStoppedReason = "the sound server stopped.";
    static constexpr const char* microphoneRemovedReason = "the microphone was disconnected.";
    static constexpr const char* speakersRemovedReason = "the speakers were disconnected.";
    static constexpr const char* diskFullReason = "the disk is full.";

    static double monotonicNow();

    // The lock a session holds on its folder from start until it goes away, so that the folder of
    // a recording still being written or saved, by this process or another, is never taken for
    // one a crash left behind. Nothing when another holds it or it cannot be taken.
    static std::optional<FileLock> lockFolder(const std::filesystem::path& folder);

    explicit AudioCaptureSession(std::filesystem::path folder, Options options = {});
    ~AudioCaptureSession();
    AudioCaptureSession(const AudioCaptureSession&) = delete;
    AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

    // Set before start. Levels (microphone, system) follow every microphone buffer written.
    std::function<void(float microphone, float system)> onLevels;
    // The computer's audio stopped by itself (sink removed, server restarted); the microphone goes on.
    std::function<void(const std::string& reason)> onSystemAudioStopped;
    // The recording cannot go on as it should: the microphone stream ended (the server stopped, the
    // microphone went away) or a file stopped growing. Told once, with our text for why; what was
    // written stays in the files.
    std::function<void(const std::string& detail)> onCaptureFailed;

    // Throws CaptureError (noMicrophone: no server answering, no default source, or a default source
    // that is a monitor) or MediaError (folder, its lock, or file) when the microphone cannot start. A
    // failure of the computer's audio is returned, never thrown; no output device (no default sink, or
    // only the server's silent stand-in for one) is no failure.
    std::optional<std::string> start(bool captureSystemAudio);

    bool isCapturingSystemAudio() const;
    void pause();
    void resume();
    // Recorded seconds without pauses: 0 before start, frozen during a pause and after stop.
    double elapsed() const;

    // Hands over what the server still holds up to this moment, closes both files and returns
    // them; nothing arrives afterwards. Call once, also after a failed start. The folder stays
    // locked until the session goes, so the owner keeps it while it saves the recording.
    Files stop();
    // After stop: why the files, closing, turned out not to hold all that was written to them (a
    // flush that failed since the last write), when no callback has told of a failure before.
    std::optional<std::string> closeFailure() const;

    static double mixdown(const Files& files, const std::filesystem::path& destination);

private:
    void append(const float* interleaved, std::size_t frames, bool isSystem, double hostTime);
    void systemEnded(PulseRecordStream::Ending ending);
    void microphoneEnded(PulseRecordStream::Ending ending);
    void waitForDelivery();

    const std::filesystem::path folder_;
    const std::string server_;
    const Clock clock_;

    std::optional<FileLock> folderLock_;
    std::unique_ptr<PulseClient> client_;
    std::unique_ptr<PulseRecordStream> microphoneStream_;
    std::unique_ptr<PulseRecordStream> systemStream_;

    mutable std::mutex lock_;  // guards everything below and every use of the writers
    std::unique_ptr<TimelineWriter> microphoneWriter_;
    std::unique_ptr<TimelineWriter> systemWriter_;
    std::optional<double> startedAt_;
    double pausedTotal_ = 0;
    std::optional<double> pauseStartedAt_;
    std::optional<double> stoppedAt_;
    bool isCapturingSystemAudio_ = false;
    float lastSystemLevel_ = 0;
    bool failureReported_ = false;
    std::optional<std::string> closeFailure_;
    bool microphoneEnded_ = false;
    double microphoneDeliveredUntil_ = 0;
    double systemDeliveredUntil_ = 0;
    bool stopped_ = false;
    Files files_;
};

}  // namespace quorvel::platform
