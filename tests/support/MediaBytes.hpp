#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// Media files' bytes as other programs leave them: tag editors, writers that stream, copies that stop.
namespace MediaBytes {

std::string read(const std::filesystem::path& file);
void write(const std::filesystem::path& file, const std::string& bytes);

// Where the first `tag` starts in the bytes; throws when there is none.
std::size_t find(const std::string& bytes, const std::string& tag);
// Where the first ISO media box of `type` ends (its length stands before its type).
std::size_t endOfBox(const std::string& bytes, const std::string& type);
// Where FFmpeg reads packets from: MP3 frames, the Ogg pages that packets begin in, and the like.
std::vector<std::uint64_t> packetPositions(const std::filesystem::path& file);

// The 128 bytes of an ID3v1 tag, appended as tag editors and some recorders do.
void appendId3v1Tag(const std::filesystem::path& file);
// A WAV or AIFF file whose last chunk has an odd length (8-bit mono with an odd count of samples) loses
// the pad byte after it, and a text chunk follows right there: LIST in a WAV, ANNO in an AIFF. The
// header's length counts the new chunk.
void appendChunkWithoutPadByte(const std::filesystem::path& file);
// A WAV's lengths of the file and of its data, all ones: what a program that writes to a pipe leaves.
void declareUnknownLengths(const std::filesystem::path& file);
// An MP4's movie, track and media headers (version 0) declare `seconds`; the index of its sound is left.
void overstateLength(const std::filesystem::path& file, double seconds);

}  // namespace MediaBytes

}  // namespace quorvel::testing
