#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/files/FileFlusher.hpp"

namespace quorvel::platform {

// Writes mono 16-bit little-endian PCM into a Core Audio Format file. The data chunk's size is
// written as −1 ("up to the end of the file") and patched at close, and every write goes straight
// to the file, so a file left by a crash or a kill still reads to its end. The file is flushed to
// the disk every few seconds off the writer's thread, so a power cut or a failing disk takes at
// most those seconds with it.
class CafWriter {
public:
    // Creates (or truncates) the file; throws MediaError when it cannot be made.
    CafWriter(const std::filesystem::path& path, double sampleRate);
    ~CafWriter();
    CafWriter(const CafWriter&) = delete;
    CafWriter& operator=(const CafWriter&) = delete;

    // Floats are rounded to the nearest 16-bit value and clamped to its range. Throws MediaError
    // when the file cannot grow, the frames written before the failure staying in it, whole; and,
    // after writing, when the disk failed to keep what was written before.
    void write(const float* samples, std::size_t frames);

    // Patches the data chunk's size and closes the file; the destructor does it when not called.
    // Throws MediaError ("cannot write the audio file (…)") when a flush since the last write failed,
    // the file being closed all the same.
    void close();

    const std::filesystem::path& path() const { return path_; }
    double sampleRate() const { return sampleRate_; }
    std::int64_t framesWritten() const { return framesWritten_; }

private:
    std::filesystem::path path_;
    double sampleRate_;
    int descriptor_ = -1;
    std::int64_t framesWritten_ = 0;
    std::vector<std::int16_t> pcm_;
    std::optional<FileFlusher> flusher_;  // while the file is open
};

}  // namespace quorvel::platform
