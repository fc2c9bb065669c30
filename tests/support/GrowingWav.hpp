#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvel::testing {

// A WAV file written the way a slow copy writes one: first the header, which declares all of its sound
// (16-bit mono at 16 kHz, a tone), then the sound a block at a time.
class GrowingWav {
public:
    static constexpr int sampleRate = 16000;

    GrowingWav(std::filesystem::path path, double declaredSeconds);
    ~GrowingWav();
    GrowingWav(const GrowingWav&) = delete;
    GrowingWav& operator=(const GrowingWav&) = delete;

    // Appends this much sound now, never beyond what the header declares.
    void write(double seconds);
    // Appends a block every `interval` on a thread of its own, until the declared sound is all there or
    // `stop` is called.
    void writeSlowly(double secondsPerBlock, std::chrono::milliseconds interval);
    void stop();
    // Waits until the declared sound is all there.
    void finish();

    const std::filesystem::path& path() const { return path_; }
    std::uintmax_t completeSize() const { return headerBytes + declaredBytes_; }

private:
    static constexpr std::uintmax_t headerBytes = 44;

    std::filesystem::path path_;
    std::uintmax_t declaredBytes_;
    std::uintmax_t written_ = 0;
    std::ofstream file_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::thread writer_;
};

}  // namespace quorvel::testing
