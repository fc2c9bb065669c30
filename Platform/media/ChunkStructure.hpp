#pragma once

#include <filesystem>

namespace quorvel::platform {

// The chunks (boxes) that RIFF WAVE, AIFF, CAF and ISO media (MP4, M4A, MOV) files are made of, each with
// its length up front.
namespace ChunkStructure {

enum class Fit {
    fits,        // every chunk ends within the file, or declares that it runs to the file's end
    cut,         // a chunk declares more bytes than follow it: the file stops part-way
    notChunked,  // none of these kinds of file
};

// At most `maxChunks` chunks are read; a file that cannot be read counts as not chunked.
inline constexpr int maxChunks = 4096;
Fit of(const std::filesystem::path& file);

}  // namespace ChunkStructure

}  // namespace quorvel::platform
