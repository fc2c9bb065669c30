#include "Platform/audio/AudioCaptureSession.hpp"

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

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
    // The default output is watched before it is looked up, so that no change while starting goes unseen.
    if (captureSystemAudio)
        computerAudio_ = std::make_unique<SourceFollower>(
            *client_, SourceFollower::Role::computerAudio,
            PulseRecordStream::Format{systemRate, 2, microphoneFragmentFrames}, clock_,
            SourceFollower::Handlers{[this](const SourceFollower::Buffer& buffer) { append(buffer, true); },
                                     [this] {
                                         std::lock_guard guard(lock_);
                                         withoutOutput_ = true;
                                         lastSystemLevel_ = 0;
                                     },
                                     [this] { outputLost(); },
                                     [this](SourceFollower::Ending ending) { systemEnded(ending); }});
    const PulseClient::ServerDefaults defaults = client_->defaults();
    const auto source = defaults.source.empty() ? std::nullopt : client_->source(defaults.source);
    // A monitor as the default source would record the speakers twice.
    if (!source || source->isMonitor || source->rate == 0 || source->channels == 0) throw CaptureError::noMicrophone();

    const CaptureClock::Timing timing = CaptureClock::timingFor(defaults.name);
    auto writer = std::make_unique<TimelineWriter>(folder_ / microphoneFileName, source->rate, source->channels);
    {
        std::lock_guard guard(lock_);
        microphoneWriter_ = std::move(writer);
        startedAt_ = clock_();
        pausedTotal_ = 0;
        pauseStartedAt_.reset();
    }
    try {
        microphone_ = std::make_unique<SourceFollower>(
            *client_, SourceFollower::Role::microphone,
            PulseRecordStream::Format{source->rate, source->channels, microphoneFragmentFrames}, clock_,
            SourceFollower::Handlers{[this](const SourceFollower::Buffer& buffer) { append(buffer, false); }, {}, {},
                                     [this](SourceFollower::Ending ending) { microphoneEnded(ending); }});
        microphone_->start(defaults.source, timing);
    } catch (const std::runtime_error& failure) {
        throw MediaError(std::string("cannot record from the microphone (") + failure.what() + ")");
    }
    if (!computerAudio_) return std::nullopt;
    std::optional<std::string> failure = startComputerAudio(defaults.sink, timing);
    // Without an output (or without its audio) there is nothing of the computer's to follow.
    if (!isCapturingSystemAudio()) computerAudio_.reset();
    return failure;
}

std::optional<std::string> AudioCaptureSession::startComputerAudio(const std::string& sink, CaptureClock::Timing timing) {
    const std::string monitor = sink.empty() ? std::string() : client_->monitorOf(sink);
    if (monitor.empty()) return std::nullopt;
    const auto path = folder_ / systemFileName;
    try {
        // Made here, not on the server's thread when the first audio comes: its file and flushing
        // thread may take a while, and that thread also serves the microphone.
        auto writer = std::make_unique<TimelineWriter>(path, systemRate, 2);
        std::lock_guard guard(lock_);
        systemWriter_ = std::move(writer);
    } catch (const MediaError& error) {
        return error.what();
    }
    try {
        // Follows the default output, so that what the user hears is recorded whichever device plays it.
        computerAudio_->start(monitor, timing);
    } catch (const std::runtime_error& error) {
        computerAudio_->stop();
        std::lock_guard guard(lock_);
        systemWriter_.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return error.what();
    }
    std::lock_guard guard(lock_);
    isCapturingSystemAudio_ = true;
    return std::nullopt;
}

void AudioCaptureSession::append(const SourceFollower::Buffer& buffer, bool isSystem) {
    const float* interleaved = buffer.interleaved;
    std::size_t frames = buffer.frames;
    double hostTime = buffer.captured;
    std::optional<std::string> failure;
    float microphoneLevel = 0, systemLevel = 0;
    {
        std::lock_guard guard(lock_);
        TimelineWriter* writer = isSystem ? systemWriter_.get() : microphoneWriter_.get();
        if (!writer) return;
        const double rate = writer->sampleRate();
        (isSystem ? systemDeliveredUntil_ : microphoneDeliveredUntil_) = hostTime + double(frames) / rate;
        if (isSystem) withoutOutput_ = false;
        // A new source's audio keeps its own time, also when it comes during a pause.
        if (buffer.startsSegment) writer->beginSegment();
        if (pauseStartedAt_ || !startedAt_) return;
        // Audio the server still held at stop is taken up to the moment of stop, no further.
        if (stoppedAt_)
            frames = std::size_t(std::clamp(std::floor((*stoppedAt_ - hostTime) * rate), 0.0, double(frames)));
        // Nor is what a source captured before the session began (a source that renders ahead, or
        // whose latency reaches back before it): the rest starts the source at its time.
        if (const double before = std::ceil((*startedAt_ - hostTime) * rate); before > 0) {
            const auto skipped = std::size_t(std::min(before, double(frames)));
            interleaved += skipped * std::size_t(writer->channels());
            frames -= skipped;
            hostTime += double(skipped) / rate;
        }
        if (frames == 0) return;
        // Recorded time at the buffer's last frame: the server's latency is known here, so the
        // first buffer is placed where it was captured, not where it arrived.
        const double elapsed = hostTime + double(frames) / rate - *startedAt_ - pausedTotal_;
        try {
            const float level = writer->append(interleaved, frames, hostTime, elapsed, pausedTotal_);
            if (isSystem) {
                lastSystemLevel_ = level;
                return;
            }
            microphoneLevel = level;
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

void AudioCaptureSession::systemEnded(SourceFollower::Ending ending) {
    {
        std::lock_guard guard(lock_);
        isCapturingSystemAudio_ = false;
    }
    if (onSystemAudioStopped)
        onSystemAudioStopped(ending == SourceFollower::Ending::serverGone ? serverStoppedReason
                                                                          : speakersRemovedReason);
}

void AudioCaptureSession::microphoneEnded(SourceFollower::Ending ending) {
    bool report = false;
    {
        std::lock_guard guard(lock_);
        microphoneEnded_ = true;
        report = !failureReported_;
        failureReported_ = true;
    }
    if (report && onCaptureFailed)
        onCaptureFailed(ending == SourceFollower::Ending::serverGone ? serverStoppedReason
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
            const bool microphoneDone = !microphone_ || microphoneEnded_ || microphoneDeliveredUntil_ >= *stoppedAt_;
            const bool systemDone = !computerAudio_ || !isCapturingSystemAudio_ || withoutOutput_ ||
                                    systemDeliveredUntil_ >= *stoppedAt_;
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
    // Stopping hands over what is queued; afterwards no callback runs.
    if (microphone_) microphone_->stop();
    if (computerAudio_) computerAudio_->stop();
    // No output came back before the end: the computer's audio held silence from when the last went, and
    // the user hears of it now if not before.
    const bool withoutOutputAtTheEnd =
        computerAudio_ && computerAudio_->state() == SourceFollower::State::waitingForOutput;
    microphone_.reset();
    computerAudio_.reset();
    client_.reset();

    {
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
    }
    if (withoutOutputAtTheEnd) outputLost();
    return files_;
}

void AudioCaptureSession::outputLost() {
    {
        std::lock_guard guard(lock_);
        if (std::exchange(outputLossTold_, true)) return;
    }
    if (onSystemAudioStopped) onSystemAudioStopped(speakersRemovedReason);
}

std::optional<std::string> AudioCaptureSession::closeFailure() const {
    std::lock_guard guard(lock_);
    return closeFailure_;
}

double AudioCaptureSession::mixdown(const Files& files, const std::filesystem::path& destination) {
    return RecordingMixdown::mix(files, destination);
}

}  // namespace quorvel::platform
