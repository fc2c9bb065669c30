#include "Platform/media/LastFrame.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/media/FileBytes.hpp"

namespace quorvel::platform {
namespace {

// The last `tailBytes` of the file (all of it, when shorter), from `first` at the earliest.
struct Tail {
    std::uint64_t start = 0;  // the file offset of bytes[0]
    std::vector<unsigned char> bytes;
};

std::optional<Tail> tailOf(const FileBytes& file, std::uint64_t size, std::uint64_t first) {
    Tail tail;
    tail.start = std::max(first, size > LastFrame::tailBytes ? size - LastFrame::tailBytes : 0);
    if (tail.start >= size) return std::nullopt;
    tail.bytes.resize(size - tail.start);
    if (!file.read(tail.start, tail.bytes.data(), tail.bytes.size())) return std::nullopt;
    return tail;
}

// A run of units from `position` to the tail's end: true when the last one declares more bytes than follow.
// `unitLength` gives the length of the unit at an index, nothing where none starts there, and needs at most
// `headerBytes` bytes; fewer bytes than that at the end are a header cut short when they begin like one.
template <typename Length>
bool runEndsCutShort(const std::vector<unsigned char>& bytes, std::size_t position, std::size_t headerBytes,
                     const std::vector<unsigned char>& headerStart, Length unitLength) {
    while (position < bytes.size()) {
        const std::size_t left = bytes.size() - position;
        if (left < headerBytes) {
            const std::size_t compared = std::min(left, headerStart.size());
            return std::equal(headerStart.begin(), headerStart.begin() + static_cast<std::ptrdiff_t>(compared),
                              bytes.begin() + static_cast<std::ptrdiff_t>(position));
        }
        const std::optional<std::size_t> length = unitLength(position);
        if (!length) return false;  // something after the stream: a tag
        if (*length > left) return true;
        position += *length;
    }
    return false;
}

// Ogg pages: "OggS", version 0, and 27 bytes of header with the count of segments, then the segments' lengths.
constexpr std::size_t oggHeaderBytes = 27;

// The CRC of an Ogg page: polynomial 0x04C11DB7, not reflected, starting at zero.
std::uint32_t oggChecksum(const unsigned char* bytes, std::size_t count) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index << 24;
            for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
            entries[index] = value;
        }
        return entries;
    }();
    std::uint32_t crc = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // The checksum's own four bytes count as zeros.
        const unsigned char byte = index >= 22 && index < 26 ? 0 : bytes[index];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

// The page's length when one starts at `position` and its header is all there.
std::optional<std::size_t> oggPageLength(const std::vector<unsigned char>& bytes, std::size_t position) {
    if (bytes.size() - position < oggHeaderBytes || std::memcmp(&bytes[position], "OggS", 4) != 0 ||
        bytes[position + 4] != 0)
        return std::nullopt;
    const std::size_t segments = bytes[position + 26];
    if (bytes.size() - position < oggHeaderBytes + segments) return oggHeaderBytes + segments + 255 * segments;
    std::size_t length = oggHeaderBytes + segments;
    for (std::size_t index = 0; index < segments; ++index) length += bytes[position + oggHeaderBytes + index];
    return length;
}

bool oggIsCutShort(const FileBytes& file, std::uint64_t size) {
    const auto tail = tailOf(file, size, 0);
    if (!tail) return false;
    const auto& bytes = tail->bytes;
    // Where the tail starts part-way into the file, the first page whose checksum holds is surely a page.
    std::optional<std::size_t> first;
    if (tail->start == 0) first = 0;
    for (std::size_t position = 0; !first && position + oggHeaderBytes <= bytes.size(); ++position) {
        const auto length = oggPageLength(bytes, position);
        if (length && *length <= bytes.size() - position &&
            oggChecksum(&bytes[position], *length) ==
                (std::uint32_t(bytes[position + 22]) | std::uint32_t(bytes[position + 23]) << 8 |
                 std::uint32_t(bytes[position + 24]) << 16 | std::uint32_t(bytes[position + 25]) << 24))
            first = position;
    }
    if (!first) return false;
    return runEndsCutShort(bytes, *first, oggHeaderBytes, {'O', 'g', 'g', 'S'},
                           [&](std::size_t position) { return oggPageLength(bytes, position); });
}

// MPEG audio frames: an 11-bit sync, then version, layer, bit rate, sample rate and padding.
constexpr std::size_t mpegHeaderBytes = 4;
// Frames that follow one another this many times from a place are taken to start there.
constexpr int mpegRunToSync = 4;

struct MpegFrame {
    std::size_t length;
    unsigned kind;  // version, layer and sample rate, which stay the same within a stream
};

std::optional<MpegFrame> mpegFrameAt(const unsigned char* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return std::nullopt;
    const unsigned version = (header[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (header[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const unsigned rateIndex = (header[2] >> 2) & 3;
    const unsigned bitRateIndex = header[2] >> 4;
    if (version == 1 || layer == 0 || rateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15) return std::nullopt;
    static constexpr unsigned short bitRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // version 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // version 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // version 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // versions 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // versions 2 and 2.5, II and III
    };
    static constexpr unsigned sampleRates[3] = {44100, 48000, 32000};
    const bool first = version == 3;
    const unsigned table = first ? 3 - layer : (layer == 3 ? 3 : 4);
    const unsigned long bitRate = bitRates[table][bitRateIndex] * 1000ul;
    const unsigned sampleRate = sampleRates[rateIndex] >> (first ? 0 : version == 2 ? 1 : 2);
    const unsigned padding = (header[2] >> 1) & 1;
    std::size_t length = 0;
    if (layer == 3) {
        length = (12 * bitRate / sampleRate + padding) * 4;
    } else {
        length = (layer == 1 && !first ? 72 : 144) * bitRate / sampleRate + padding;
    }
    return MpegFrame{length, (header[1] & 0x1E) << 2 | rateIndex};
}

bool mpegIsCutShort(const FileBytes& file, std::uint64_t size, std::uint64_t firstFrame) {
    const auto tail = tailOf(file, size, firstFrame);
    if (!tail) return false;
    const auto& bytes = tail->bytes;
    // The first frame of the tail: the file's own first frame, or where a run of frames of one kind starts.
    const auto frameAt = [&](std::size_t position) -> std::optional<MpegFrame> {
        if (bytes.size() - position < mpegHeaderBytes) return std::nullopt;
        return mpegFrameAt(&bytes[position]);
    };
    const auto startsRun = [&](std::size_t position) {
        const auto first = frameAt(position);
        for (int count = 0; first && count < mpegRunToSync; ++count) {
            const auto frame = frameAt(position);
            if (!frame || frame->kind != first->kind) return false;
            position += frame->length;
            if (position >= bytes.size()) return true;
        }
        return first.has_value();
    };
    std::optional<std::size_t> start;
    if (tail->start == firstFrame) start = 0;
    for (std::size_t position = 0; !start && position + mpegHeaderBytes <= bytes.size(); ++position)
        if (startsRun(position)) start = position;
    if (!start) return false;
    const unsigned kind = frameAt(*start)->kind;
    return runEndsCutShort(bytes, *start, mpegHeaderBytes, {0xFF}, [&](std::size_t position) {
        const auto frame = frameAt(position);
        return frame && frame->kind == kind ? std::optional<std::size_t>(frame->length) : std::nullopt;
    });
}

// The offset of the first MPEG audio frame, after an ID3v2 tag; nothing when none starts there.
std::optional<std::uint64_t> firstMpegFrame(const FileBytes& file) {
    std::array<unsigned char, 10> head{};
    if (!file.read(0, head.data(), head.size())) return std::nullopt;
    std::uint64_t offset = 0;
    if (std::memcmp(head.data(), "ID3", 3) == 0) {
        // A "synchsafe" length of seven bits a byte, then a footer when the flags say so.
        offset = 10 + (std::uint64_t(head[6] & 0x7F) << 21 | std::uint64_t(head[7] & 0x7F) << 14 |
                       std::uint64_t(head[8] & 0x7F) << 7 | std::uint64_t(head[9] & 0x7F));
        if (head[5] & 0x10) offset += 10;
        if (!file.read(offset, head.data(), mpegHeaderBytes)) return std::nullopt;
    }
    if (!mpegFrameAt(head.data())) return std::nullopt;
    return offset;
}

}  // namespace

bool LastFrame::isCutShort(const std::filesystem::path& path) {
    const FileBytes file(path);
    const auto size = file.size();
    std::array<unsigned char, 4> head{};
    if (!size || !file.read(0, head.data(), head.size())) return false;
    if (std::memcmp(head.data(), "OggS", 4) == 0) return oggIsCutShort(file, *size);
    const auto firstFrame = firstMpegFrame(file);
    return firstFrame && mpegIsCutShort(file, *size, *firstFrame);
}

}  // namespace quorvel::platform
