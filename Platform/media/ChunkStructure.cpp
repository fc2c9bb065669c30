#include "Platform/media/ChunkStructure.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "Platform/media/FileBytes.hpp"

namespace quorvel::platform {
namespace {

// How one kind of file lays out its chunks.
struct Layout {
    enum class Kind { riff, form, caf, isoMedia } kind;
    std::uint64_t firstChunk;  // offset of the first chunk header
    int sizeBytes;             // 4 or 8, after the four-byte identifier (ISO media: before it)
    bool bigEndian;
    bool padded;              // chunks start at even offsets
    bool sizeIncludesHeader;  // ISO media boxes count their own header
    bool sized;               // the file's header declares the length of what follows it
    const char* sound;        // the chunk that holds the sound
    const char* index;        // a chunk that must be there besides, or nothing
};

using Kind = Layout::Kind;
constexpr Layout riff{Kind::riff, 12, 4, false, true, false, true, "data", nullptr};
constexpr Layout form{Kind::form, 12, 4, true, true, false, true, "SSND", nullptr};
constexpr Layout caf{Kind::caf, 8, 8, true, false, false, false, "data", nullptr};
constexpr Layout isoMedia{Kind::isoMedia, 0, 4, true, false, true, false, "mdat", "moov"};

std::uint64_t number(const unsigned char* bytes, int count, bool bigEndian) {
    std::uint64_t value = 0;
    for (int index = 0; index < count; ++index)
        value |= std::uint64_t(bytes[bigEndian ? index : count - 1 - index]) << (8 * (count - 1 - index));
    return value;
}

bool is(const unsigned char* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

std::optional<Layout> layoutOf(const std::array<unsigned char, 12>& head) {
    const unsigned char* type = head.data() + 8;
    if ((is(head.data(), "RIFF") || is(head.data(), "RF64")) && is(type, "WAVE")) return riff;
    if (is(head.data(), "FORM") && (is(type, "AIFF") || is(type, "AIFC"))) return form;
    if (is(head.data(), "caff")) return caf;
    if (is(head.data() + 4, "ftyp")) return isoMedia;
    return std::nullopt;
}

// A data chunk's length that says nothing: a writer that streams puts it there before it knows the
// length (CAF's -1; a WAV's 0 or all ones, which a WAV's header may hold for the file's length too).
bool isUnknownLength(const Layout& layout, std::uint64_t length) {
    if (layout.kind == Kind::caf) return length == UINT64_MAX;
    return layout.kind == Kind::riff && (length == 0 || length == UINT32_MAX);
}

constexpr std::uint64_t id3v1Bytes = 128;

// Whether a chunk's header can start at `offset`: its identifier is four printable characters.
bool startsChunk(const FileBytes& file, std::uint64_t offset) {
    std::array<unsigned char, 4> tag{};
    if (!file.read(offset, tag.data(), tag.size())) return false;
    for (const unsigned char letter : tag)
        if (letter < 0x20 || letter > 0x7E) return false;
    return true;
}

}  // namespace

ChunkStructure::Fit ChunkStructure::of(const std::filesystem::path& path) {
    const FileBytes file(path);
    const auto fileSize = file.size();
    std::array<unsigned char, 12> head{};
    if (!fileSize || !file.read(0, head.data(), head.size())) return Fit::notChunked;
    const auto found = layoutOf(head);
    if (!found) return Fit::notChunked;
    const Layout& layout = *found;
    const std::uint64_t headerBytes = 4 + static_cast<std::uint64_t>(layout.sizeBytes);
    // Where the chunks end, when the file's header says: what follows is a tag or other bytes of no chunk.
    std::optional<std::uint64_t> declaredEnd;
    if (layout.sized) {
        const std::uint64_t length = number(head.data() + 4, 4, layout.bigEndian);
        if (!isUnknownLength(layout, length)) declaredEnd = 8 + length;
    }
    // An RF64 file's lengths are 64-bit numbers in the "ds64" chunk before its data.
    std::optional<std::uint64_t> rf64DataLength;
    bool sawSound = false;
    bool sawIndex = layout.index == nullptr;

    std::uint64_t offset = layout.firstChunk;
    for (int chunk = 0; chunk < maxChunks; ++chunk) {
        const std::uint64_t end = declaredEnd.value_or(*fileSize);
        if (offset >= end || end - offset < headerBytes) {
            // The file's header declares more than the file holds: it stops inside a chunk's header.
            if (offset < end && end > *fileSize) return Fit::cut;
            // Else fewer bytes are left than a header: trailing bytes some writers leave.
            if (sawSound && sawIndex) return Fit::fits;
            // A header that declares too little to hold the sound (a writer's slip) bounds nothing.
            if (!declaredEnd || *declaredEnd >= *fileSize) return Fit::cut;
            declaredEnd.reset();
            continue;
        }
        // Where the file's header says nothing of its length, a tag that editors append (ID3v1: 128 bytes
        // that start with "TAG") ends the chunks as well.
        std::array<unsigned char, 16> header{};
        if (!declaredEnd && *fileSize - offset == id3v1Bytes && file.read(offset, header.data(), 3) &&
            std::memcmp(header.data(), "TAG", 3) == 0)
            return sawSound && sawIndex ? Fit::fits : Fit::cut;
        if (!file.read(offset, header.data(), headerBytes)) return Fit::cut;
        const unsigned char* tag = layout.sizeIncludesHeader ? header.data() + 4 : header.data();
        const unsigned char* size = layout.sizeIncludesHeader ? header.data() : header.data() + 4;
        std::uint64_t length = number(size, layout.sizeBytes, layout.bigEndian);
        std::uint64_t start = offset + headerBytes;
        if (layout.sizeIncludesHeader) {
            if (length == 1) {  // the 64-bit length follows the type
                if (!file.read(offset + 8, header.data() + 8, 8)) return Fit::cut;
                length = number(header.data() + 8, 8, true);
                start = offset + 16;
                if (length < 16) return Fit::notChunked;
                length -= 16;
            } else if (length == 0) {  // to the end of the file
                length = *fileSize - start;
            } else if (length < 8) {
                return Fit::notChunked;
            } else {
                length -= 8;
            }
        } else if (layout.kind == Kind::riff && is(tag, "ds64") && length >= 16) {
            std::array<unsigned char, 16> lengths{};
            if (!file.read(start, lengths.data(), lengths.size())) return Fit::cut;
            const std::uint64_t fileLength = number(lengths.data(), 8, false);
            if (is(head.data(), "RF64") && !declaredEnd)
                declaredEnd = fileLength > UINT64_MAX - 8 ? UINT64_MAX : 8 + fileLength;
            rf64DataLength = number(lengths.data() + 8, 8, false);
        } else if (layout.kind == Kind::riff && is(tag, "data") && rf64DataLength && length == UINT32_MAX) {
            length = *rf64DataLength;
        } else if (is(tag, layout.sound) && isUnknownLength(layout, length)) {
            return Fit::runsToEnd;
        }
        if (length > *fileSize - start) return Fit::cut;
        if (is(tag, layout.sound)) sawSound = true;
        if (layout.index && is(tag, layout.index)) sawIndex = true;

        std::uint64_t next = start + length;
        if (layout.padded && length % 2 == 1) {
            // A writer that left out the pad byte has the next chunk (or the file's end) right after this one.
            const std::uint64_t padded = next + 1;
            const bool paddedFits = padded == end || (padded < end && startsChunk(file, padded));
            if (paddedFits || !(next == end || startsChunk(file, next))) next = padded;
        }
        offset = next;
    }
    return Fit::fits;
}

}  // namespace quorvel::platform
