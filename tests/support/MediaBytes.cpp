/*
 * Edits media files by loading them whole into a string, patching or appending bytes, and writing
 * them back; only the ID3v1 tag is appended directly. Positions come from searching for a tag or
 * walking the chunks, and the four-byte length fields are then read and replaced in the format's
 * byte order. FFmpeg is used only to list packet positions. Failures are thrown, in the patching
 * functions before the file is rewritten if the bytes do not fit.
 */
#include "support/MediaBytes.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::testing {
namespace {

// The bytes 00 00 01 00 are 256 big-endian and 65536 little-endian. Reading past the end throws,
// through `at`.
std::uint32_t numberAt(const std::string& bytes, std::size_t offset, bool bigEndian) {
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
        const auto byte = static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(index)));
        value |= std::uint32_t(byte) << (8 * (bigEndian ? 3 - index : index));
    }
    return value;
}

// Overwrites four bytes that must already exist; the string does not grow.
void putNumber(std::string& bytes, std::size_t offset, std::uint32_t value, bool bigEndian) {
    for (int index = 0; index < 4; ++index)
        bytes.at(offset + static_cast<std::size_t>(index)) =
            static_cast<char>((value >> (8 * (bigEndian ? 3 - index : index))) & 0xFF);
}

std::string number(std::uint32_t value, bool bigEndian) {
    std::string bytes(4, '\0');
    putNumber(bytes, 0, value, bigEndian);
    return bytes;
}

}  // namespace

std::string MediaBytes::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void MediaBytes::write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, since the write then leaves the stream failed.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::size_t MediaBytes::find(const std::string& bytes, const std::string& tag) {
    const auto found = bytes.find(tag);
    if (found == std::string::npos) throw std::runtime_error("no " + tag + " in the file");
    return found;
}

std::size_t MediaBytes::endOfBox(const std::string& bytes, const std::string& type) {
    // The length is big-endian and counts the box's own header: "moov" found at 36 with length
    // 1000 means a box from 32 to 1032.
    const std::size_t start = find(bytes, type) - 4;
    return start + numberAt(bytes, start, true);
}

std::vector<std::uint64_t> MediaBytes::packetPositions(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    // On failure FFmpeg frees the context itself, so there is nothing to close before the throw.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + file.string());
    std::vector<std::uint64_t> positions;
    AVPacket* packet = av_packet_alloc();
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        while (av_read_frame(format, packet) >= 0) {
            // A negative position means that FFmpeg does not know it.
            if (packet->pos >= 0) positions.push_back(static_cast<std::uint64_t>(packet->pos));
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    // Packets that begin in the same Ogg page share a position. Sorting comes first because
    // std::unique drops only neighbouring duplicates.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

void MediaBytes::appendId3v1Tag(const std::filesystem::path& file) {
    std::string tag = "TAG";
    // Title, artist and album, each filled with zeros to 30 bytes. With "TAG", four for the year,
    // 30 for the comment and one for the genre, that makes 3 + 90 + 4 + 30 + 1 = 128.
    for (const std::string field : {"Weekly planning", "Quorvel", "Meetings"})
        tag += field + std::string(30 - field.size(), '\0');
    tag += "2025";
    tag += std::string(30, '\0');
    tag += '\xFF';  // no genre
    std::ofstream(file, std::ios::binary | std::ios::app) << tag;
}

void MediaBytes::appendChunkWithoutPadByte(const std::filesystem::path& file) {
    std::string bytes = read(file);
    const bool bigEndian = bytes.compare(0, 4, "FORM") == 0;
    // The chunks start after the form's id, length and type, four bytes each.
    std::size_t offset = 12, last = 0;
    std::uint32_t lastLength = 0;
    while (offset + 8 <= bytes.size()) {
        last = offset;
        lastLength = numberAt(bytes, offset + 4, bigEndian);
        // Steps over the pad byte that follows an odd length. With a last chunk at 36 of length
        // 8001, the offset moves to 8046 and the loop ends with `last` at 36.
        offset += 8 + lastLength + lastLength % 2;
    }
    if (lastLength % 2 == 0) throw std::runtime_error("the last chunk of " + file.string() + " is even");
    // Keeps the chunk's 8 header bytes and its data, 8045 bytes in that example, which drops the
    // pad byte.
    bytes.resize(last + 8 + lastLength);
    // The text's 8 bytes include the terminating zero, so the new chunk is even and needs no
    // padding. LIST counts 20: "INFO", "ICMT" and the inner length at 4 each, plus the text.
    bytes += bigEndian ? "ANNO" + number(8, true) + std::string("meeting", 8)
                       : "LIST" + number(20, false) + "INFOICMT" + number(8, false) + std::string("meeting", 8);
    // As in RIFF and AIFF generally, the form's length leaves out the first 8 bytes.
    putNumber(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8), bigEndian);
    write(file, bytes);
}

void MediaBytes::declareUnknownLengths(const std::filesystem::path& file) {
    std::string bytes = read(file);
    putNumber(bytes, 4, UINT32_MAX, false);
    putNumber(bytes, find(bytes, "data") + 4, UINT32_MAX, false);
    write(file, bytes);
}

void MediaBytes::overstateLength(const std::filesystem::path& file, double seconds) {
    std::string bytes = read(file);
    // Offsets after each header's type: version and flags, two times, the time scale or track, then the
    // length; a track header's length is in the movie's time scale.
    const std::size_t movie = find(bytes, "mvhd") + 4;
    const std::uint32_t movieScale = numberAt(bytes, movie + 12, true);
    putNumber(bytes, movie + 16, static_cast<std::uint32_t>(std::lround(seconds * movieScale)), true);
    putNumber(bytes, find(bytes, "tkhd") + 4 + 20, static_cast<std::uint32_t>(std::lround(seconds * movieScale)), true);
    // The media header has a time scale of its own: ten seconds are 10000 at a movie scale of 1000
    // but 480000 at a media scale of 48000. Only the first track's headers are found and changed.
    const std::size_t media = find(bytes, "mdhd") + 4;
    putNumber(bytes, media + 16, static_cast<std::uint32_t>(std::lround(seconds * numberAt(bytes, media + 12, true))),
              true);
    // Version 1 headers have 64-bit times, which would move these offsets. The edits so far are in
    // memory only, so a throw here leaves the file as it was.
    for (const std::size_t header : {movie, media})
        if (bytes.at(header) != 0) throw std::runtime_error("not a version 0 header in " + file.string());
    write(file, bytes);
}

}  // namespace quorvel::testing
