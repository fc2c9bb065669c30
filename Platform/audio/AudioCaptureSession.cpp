#include "Platform/audio/AudioCaptureSession.hpp"

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/audio/CaptureError.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/MediaError.hpp"
#include "Platform/media/RecordingMixdown.hpp"

namespace quorvel::platform {

namespace {

// How long stop waits for audio captured before it to come through the server.
constexpr double deliveryTimeoutSeconds = 0.5;

}  // namespace

double AudioCaptureSession::monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<FileLock> AudioCaptureSession::lockFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    return FileLock::tryTake(folder / lockFileName, O_RDWR | O_CREAT, ignored);
}

AudioCaptureSession::AudioCaptureSession(std::filesystem::path folder, Options options)
    : folder_(std::move(folder)),
      server_(std::move(options.server)),
      clock_(options.clock ? std::move(options.clock) : Clock(monotonicNow)),
      files_{folder_, folder_ / microphoneFileName, std::nullopt} {}

AudioCaptureSession::~AudioCaptureSession() { stop(); }

std::optional<std::string> AudioCaptureSession::start(bool captureSystemAudio) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw MediaError("cannot create the recording folder (" + error.message() + ")", error);
    folderLock_ = lockFolder(folder_);
    if (!folderLock_) throw MediaError("cannot lock the recording folder");

    client_ = PulseClient::connect(server_);
    if (!client_) throw CaptureError::noMicrophone();
    const PulseClient::ServerDefaults defaults = client_->defaults();
    const auto source = defaults.source.empty() ? std::nullopt : client_->source(defaults.source);
    // A monitor as the default source would record the speakers twice.
    if (!source || source->isMonitor || source->rate == 0 || source->channels == 0) throw CaptureError::noMicrophone();

    const PulseRecordStream::Timing timing = PulseRecordStream::timingFor(defaults.name);
    auto writer = std::make_unique<TimelineWriter>(folder_ / microphoneFileName, source->rate, source->channels);
    {
        std::lock_guard guard(lock_);
        microphoneWriter_ = std::move(writer);
        startedAt_ = clock_();
        pausedTotal_ = 0;
        pauseStartedAt_.reset();
    }
    try {
        microphoneStream_ = std::make_unique<PulseRecordStream>(
            *client_, defaults.source,
            PulseRecordStream::Format{source->rate, source->channels, microphoneFragmentFrames},
            PulseRecordStream::Role::microphone, timing, clock_,
            [this](const float* data, std::size_t frames, double time) { append(data, frames, false, time); },
            [this](PulseRecordStream::Ending ending) { microphoneEnded(ending); });
    } catch (const std::runtime_error& failure) {
        throw MediaError(std::string("cannot record from the microphone (") + failure.what() + ")");
    }

    if (!captureSystemAudio || defaults.sink.empty()) return std::nullopt;
    const std::string monitor = client_->monitorOf(defaults.sink);
    if (monitor.empty()) return std::nullopt;
    try {
        // Follows the default output, so that what the user hears is recorded whichever device plays it.
        systemStream_ = std::make_unique<PulseRecordStream>(
            *client_, monitor, PulseRecordStream::Format{systemRate, 2, microphoneFragmentFrames},
            PulseRecordStream::Role::computerAudio, timing, clock_,
            [this](const float* data, std::size_t frames, double time) { append(data, frames, true, time); },
            [this](PulseRecordStream::Ending ending) { systemEnded(ending); });
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    std::lock_guard guard(lock_);
    isCapturingSystemAudio_ = true;
    return std::nullopt;
}

void AudioCaptureSession::append(const float* interleaved, std::size_t frames, bool isSystem, double hostTime) {
    std::optional<std::string> failure;
    float microphoneLevel = 0, systemLevel = 0;
    {
        std::lock_guard guard(lock_);
        const double rate = isSystem ? double(systemRate) : microphoneWriter_ ? microphoneWriter_->sampleRate() : 1;
        (isSystem ? systemDeliveredUntil_ : microphoneDeliveredUntil_) = hostTime + double(frames) / rate;
        if (pauseStartedAt_ || !startedAt_) return;
        // Audio the server still held at stop is taken up to the moment of stop, no further.
        if (stoppedAt_)
            frames = std::size_t(std::clamp(std::floor((*stoppedAt_ - hostTime) * rate), 0.0, double(frames)));
        // Nor is what a source captured before the session began (a source that renders ahead, or
        // whose latency reaches back before it): the rest starts the source at its time.
        if (const double before = std::ceil((*startedAt_ - hostTime) * rate); before > 0) {
            const auto skipped = std::size_t(std::min(before, double(frames)));
            const std::size_t channels = isSystem ? 2 : std::size_t(microphoneWriter_ ? microphoneWriter_->channels() : 1);
            interleaved += skipped * channels;
            frames -= skipped;
            hostTime += double(skipped) / rate;
        }
        if (frames == 0) return;
        // Recorded time at the buffer's last frame: the server's latency is known here, so the
        // first buffer is placed where it was captured, not where it arrived.
        const double elapsed = hostTime + double(frames) / rate - *startedAt_ - pausedTotal_;
        try {
            if (isSystem) {
                if (!systemWriter_)
                    systemWriter_ = std::make_unique<TimelineWriter>(folder_ / systemFileName, systemRate, 2);
                lastSystemLevel_ = systemWriter_->append(interleaved, frames, hostTime, elapsed, pausedTotal_);
                return;
            }
            if (microphoneWriter_)
                microphoneLevel = microphoneWriter_->append(interleaved, frames, hostTime, elapsed, pausedTotal_);
            systemLevel = isCapturingSystemAudio_ ? lastSystemLevel_ : 0;
        } catch (const MediaError& error) {
            // The buffer is lost; the owner hears of the first such failure.
            // The system's own words for a full disk would open the user's alert.
            if (!failureReported_) failure = isDiskFull(error.cause()) ? diskFullReason : error.what();
            failureReported_ = true;
        }
    }
    if (failure) {
        if (onCaptureFailed) onCaptureFailed(*failure);
        return;
    }
    if (onLevels) onLevels(microphoneLevel, systemLevel);
}

void AudioCaptureSession::systemEnded(PulseRecordStream::Ending ending) {
    {
        std::lock_guard guard(lock_);
        isCapturingSystemAudio_ = false;
    }
    if (onSystemAudioStopped)
        onSystemAudioStopped(ending == PulseRecordStream::Ending::serverGone ? serverStoppedReason
                                                                             : speakersRemovedReason);
}

void AudioCaptureSession::microphoneEnded(PulseRecordStream::Ending ending) {
    bool report = false;
    {
        std::lock_guard guard(lock_);
        microphoneEnded_ = true;
        report = !failureReported_;
        failureReported_ = true;
    }
    if (report && onCaptureFailed)
        onCaptureFailed(ending == PulseRecordStream::Ending::serverGone ? serverStoppedReason
                                                                        : microphoneRemovedReason);
}

bool AudioCaptureSession::isCapturingSystemAudio() const {
    std::lock_guard guard(lock_);
    return isCapturingSystemAudio_;
}

void AudioCaptureSession::pause() {
    std::lock_guard guard(lock_);
    if (!pauseStartedAt_) pauseStartedAt_ = clock_();
}

void AudioCaptureSession::resume() {
    std::lock_guard guard(lock_);
    if (!pauseStartedAt_) return;
    pausedTotal_ += clock_() - *pauseStartedAt_;
    pauseStartedAt_.reset();
}

double AudioCaptureSession::elapsed() const {
    std::lock_guard guard(lock_);
    if (!startedAt_) return 0;
    const double end = pauseStartedAt_ ? *pauseStartedAt_ : stoppedAt_ ? *stoppedAt_ : clock_();
    return std::max(0.0, end - *startedAt_ - pausedTotal_);
}

void AudioCaptureSession::waitForDelivery() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deliveryTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(lock_);
            if (pauseStartedAt_) return;
            const bool microphoneDone =
                !microphoneStream_ || microphoneEnded_ || microphoneDeliveredUntil_ >= *stoppedAt_;
            const bool systemDone = !systemStream_ || !isCapturingSystemAudio_ || systemDeliveredUntil_ >= *stoppedAt_;
            if (microphoneDone && systemDone) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

AudioCaptureSession::Files AudioCaptureSession::stop() {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return files_;
        stopped_ = true;
        // A resume that never came: the pause runs to the end.
        stoppedAt_ = pauseStartedAt_.value_or(clock_());
    }
    if (startedAt_) waitForDelivery();
    // Closing hands over what is queued; afterwards no callback runs.
    if (microphoneStream_) microphoneStream_->close();
    if (systemStream_) systemStream_->close();
    microphoneStream_.reset();
    systemStream_.reset();
    client_.reset();

    std::lock_guard guard(lock_);
    // Streams still flowing end where the recording ended; one that ended keeps what it got.
    const double end = *stoppedAt_ - startedAt_.value_or(*stoppedAt_) - pausedTotal_;
    try {
        if (microphoneWriter_ && !microphoneEnded_) microphoneWriter_->padTo(end);
        if (systemWriter_ && isCapturingSystemAudio_) systemWriter_->padTo(end);
    } catch (const MediaError& error) {
        // A full disk keeps the frames written so far; a disk that lost some of them is told.
        if (!isDiskFull(error.cause()) && !failureReported_) closeFailure_ = error.what();
    }
    if (microphoneWriter_) files_.microphone = microphoneWriter_->path();
    if (systemWriter_ && systemWriter_->framesWritten() > 0) files_.system = systemWriter_->path();
    for (auto* writer : {&microphoneWriter_, &systemWriter_}) {
        if (!*writer) continue;
        try {
            (*writer)->close();
        } catch (const MediaError& error) {
            if (!failureReported_ && !closeFailure_)
                closeFailure_ = isDiskFull(error.cause()) ? diskFullReason : error.what();
        }
        writer->reset();
    }
    isCapturingSystemAudio_ = false;
    return files_;
}

std::optional<std::string> AudioCaptureSession::closeFailure() const {
    std::lock_guard guard(lock_);
    return closeFailure_;
}

double AudioCaptureSession::mixdown(const Files& files, const std::filesystem::path& destination) {
    return RecordingMixdown::mix(files, destination);
}

}  // namespace quorvel::platform
