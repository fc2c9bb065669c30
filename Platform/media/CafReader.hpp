#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quorvel::platform {

// Reads the capture files CafWriter makes: mono 16-bit linear PCM in a Core Audio Format file. A
// data chunk whose size is −1 (a file whose writer was killed) runs to the end of the file; a
// trailing half sample is ignored.
class CafReader {
public:
    // Throws MediaError when the file cannot be opened or is not such a file.
    explicit CafReader(const std::filesystem::path& path);

    double sampleRate() const { return sampleRate_; }
    std::int64_t frameCount() const { return frameCount_; }
    double duration() const { return double(frameCount_) / sampleRate_; }

    // Up to `frames` samples as floats in [-1, 1); returns how many (0 at the end).
    std::size_t read(float* samples, std::size_t frames);

private:
    std::ifstream in_;
    double sampleRate_ = 0;
    bool littleEndian_ = true;
    std::int64_t frameCount_ = 0;
    std::int64_t framesRead_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quorvel::platform
