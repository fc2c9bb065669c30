#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace quorvel::platform {

class PartialFile;

// Writes AAC-LC audio (FFmpeg's own encoder) into an m4a file whose index comes first, so a
// player can start before it has read the whole file. The audio goes to a temporary file beside
// `path` that `finish` renames to it, so `path` never holds a half-written file, not even after a
// kill. Throws MediaError when the file cannot be made or written; a writer destroyed without
// `finish` removes its temporary file.
class M4aWriter {
public:
    M4aWriter(const std::filesystem::path& path, int sampleRate, int channels, int bitRate);
    ~M4aWriter();
    M4aWriter(const M4aWriter&) = delete;
    M4aWriter& operator=(const M4aWriter&) = delete;

    // `frames` frames of `channels` interleaved samples each; may be called with any count.
    void write(const float* interleaved, std::size_t frames);

    // Encodes what is buffered, flushes the encoder and writes the index. Nothing may be written
    // afterwards (std::logic_error).
    void finish();

private:
    struct Encoder;
    std::unique_ptr<PartialFile> partial_;
    std::unique_ptr<Encoder> encoder_;
    bool finished_ = false;
};

}  // namespace quorvel::platform
