#pragma once

#include <filesystem>

namespace quorvel::platform {

// The chunks (boxes) that RIFF WAVE, AIFF, CAF and ISO media (MP4, M4A, MOV) files are made of, each with
// its length up front.
namespace ChunkStructure {

enum class Fit {
    fits,        // every chunk ends within the file, the sound's among them
    cut,         // the file stops part-way: a chunk, or the file's own header, declares more bytes than
                 // follow, or the chunk of its sound (an MP4's index) is not there
    runsToEnd,   // its sound's chunk declares that it runs to the file's end, as a writer that streams
                 // leaves it: nothing in the file says where it should end
    notChunked,  // none of these kinds of file
};

// At most `maxChunks` chunks are read, after which the file counts as fitting; a file that cannot be read
// counts as not chunked. Bytes after the length that a RIFF or FORM header declares (a tag that an editor
// appended) are not the file's chunks, and a chunk that lacks the pad byte before the next one is taken
// as it was written.
inline constexpr int maxChunks = 4096;
Fit of(const std::filesystem::path& file);

}  // namespace ChunkStructure

}  // namespace quorvel::platform
