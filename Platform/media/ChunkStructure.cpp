#include "Platform/media/ChunkStructure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorvel::platform {
namespace {

// How one kind of file lays out its chunks.
struct Layout {
    enum class Kind { riff, form, caf, isoMedia } kind;
    std::uint64_t firstChunk;  // offset of the first chunk header
    int sizeBytes;             // 4 or 8, after the four-byte identifier (ISO media: before it)
    bool bigEndian;
    bool padded;               // chunks start at even offsets
    bool sizeIncludesHeader;   // ISO media boxes count their own header
};

using Kind = Layout::Kind;
constexpr Layout riff{Kind::riff, 12, 4, false, true, false};
constexpr Layout form{Kind::form, 12, 4, true, true, false};
constexpr Layout caf{Kind::caf, 8, 8, true, false, false};
constexpr Layout isoMedia{Kind::isoMedia, 0, 4, true, false, true};

class File {
public:
    explicit File(const std::filesystem::path& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat status {};
        if (descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode))
            size_ = static_cast<std::uint64_t>(status.st_size);
    }
    ~File() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::optional<std::uint64_t> size() const { return size_; }
    bool read(std::uint64_t offset, unsigned char* bytes, std::size_t count) const {
        return ::pread(descriptor_, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    }

private:
    int descriptor_;
    std::optional<std::uint64_t> size_;
};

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
// length (CAF's -1; a WAV's 0 or all ones).
bool isUnknownLength(const Layout& layout, std::uint64_t length) {
    if (layout.kind == Kind::caf) return length == UINT64_MAX;
    return layout.kind == Kind::riff && (length == 0 || length == UINT32_MAX);
}

}  // namespace

ChunkStructure::Fit ChunkStructure::of(const std::filesystem::path& path) {
    const File file(path);
    const auto fileSize = file.size();
    std::array<unsigned char, 12> head{};
    if (!fileSize || !file.read(0, head.data(), head.size())) return Fit::notChunked;
    const auto found = layoutOf(head);
    if (!found) return Fit::notChunked;
    const Layout& layout = *found;
    // An RF64 file's data chunk has its 64-bit length in the "ds64" chunk before it.
    std::optional<std::uint64_t> rf64DataLength;

    std::uint64_t offset = layout.firstChunk;
    for (int chunk = 0; chunk < maxChunks; ++chunk) {
        const std::uint64_t headerBytes = 4 + static_cast<std::uint64_t>(layout.sizeBytes);
        // Fewer bytes left than a header: trailing bytes some writers leave, not a chunk cut short.
        if (*fileSize - offset < headerBytes) return Fit::fits;
        std::array<unsigned char, 16> header{};
        if (!file.read(offset, header.data(), headerBytes)) return Fit::fits;
        const unsigned char* tag = layout.sizeIncludesHeader ? header.data() + 4 : header.data();
        const unsigned char* size = layout.sizeIncludesHeader ? header.data() : header.data() + 4;
        std::uint64_t length = number(size, layout.sizeBytes, layout.bigEndian);
        std::uint64_t start = offset + headerBytes;
        if (layout.sizeIncludesHeader) {
            if (length == 0) return Fit::fits;  // to the end of the file
            if (length == 1) {                  // the 64-bit length follows the type
                if (*fileSize - offset < 16 || !file.read(offset + 8, header.data() + 8, 8)) return Fit::cut;
                length = number(header.data() + 8, 8, true);
                start = offset + 16;
                if (length < 16) return Fit::notChunked;
            } else if (length < 8) {
                return Fit::notChunked;
            }
            length -= start - offset;
        } else if (layout.kind == Kind::riff && is(tag, "ds64") && length >= 16) {
            std::array<unsigned char, 8> data{};
            if (!file.read(start + 8, data.data(), data.size())) return Fit::cut;
            rf64DataLength = number(data.data(), 8, false);
        } else if (layout.kind == Kind::riff && is(tag, "data") && rf64DataLength && length == UINT32_MAX) {
            length = *rf64DataLength;
        } else if (is(tag, "data") && isUnknownLength(layout, length)) {
            return Fit::fits;  // runs to the end of the file
        }
        if (length > *fileSize - start) return Fit::cut;
        offset = start + length + (layout.padded ? length % 2 : 0);
        if (offset >= *fileSize) return Fit::fits;
    }
    return Fit::fits;
}

}  // namespace quorvel::platform
