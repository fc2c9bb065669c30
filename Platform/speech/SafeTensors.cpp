/*
 * Loads a safetensors file in one pass and hands out its tensors by name. SafeTensors::load gives
 * the path to a Loader, which reads an 8-byte length, then a JSON header of that length, and
 * treats the rest as tensor data. Each header entry is checked by parseEntry, then the entries
 * together must tile the data section, and only after that are tensors allocated and read. A
 * failed check ends in ModelLoadError, so the caller gets a complete set of tensors or none. Later
 * lookups go to the in-memory map and don't touch the file.
 */
#include "Platform/speech/SafeTensors.hpp"

#include "Platform/json/BoundedJson.hpp"
#include "Platform/json/JsonReadError.hpp"
#include "Platform/speech/ModelLoadError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvel::platform {
namespace {

// Headers of real checkpoints are a few hundred kilobytes; this only stops absurd allocations.
constexpr std::uint64_t maxHeaderBytes = 100 * 1024 * 1024;

// One dtype the loader accepts: its name in the header, the ATen type its bytes are read as, and
// the size of one element.
struct DType {
    const char* name;
    at::ScalarType stored;
    std::uint64_t bytes;
};

// The byte sizes must agree with the ATen types: parseEntry checks an entry's length with them,
// and load then reads that many bytes into a tensor of the type.
constexpr DType dtypes[] = {
    {"F32", at::kFloat, 4}, {"F16", at::kHalf, 2},  {"BF16", at::kBFloat16, 2}, {"F64", at::kDouble, 8},
    {"I64", at::kLong, 8},  {"I32", at::kInt, 4},   {"I16", at::kShort, 2},     {"I8", at::kChar, 1},
    {"U8", at::kByte, 1},   {"BOOL", at::kBool, 1},
};

std::optional<DType> dtypeNamed(const std::string& name) {
    for (const auto& dtype : dtypes) {
        if (name == dtype.name) return dtype;
    }
    return std::nullopt;
}

// A header entry that passed parseEntry. Both offsets count from the start of the data section,
// not of the file, and end is exclusive.
struct Entry {
    std::string name;
    DType dtype;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Owns the descriptor, so it is closed when a failed check throws out of load. A failed open
// leaves it negative, which isOpen reports instead of the constructor throwing.
class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    std::optional<std::uint64_t> size() const {
        struct stat info {};
        // A directory can be opened for reading too, so the file type is checked here before its
        // size is used.
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }
    // Reads exactly `count` bytes at `offset`; false when the file ends first or a read fails.
    bool read(void* into, std::uint64_t count, std::uint64_t offset) const {
        auto* bytes = static_cast<char*>(into);
        while (count > 0) {
            // pread may return fewer bytes than asked, so the loop moves on by what it got. A
            // signal's interruption is retried, while 0 means the file has ended. A count of 0
            // succeeds without a read, as empty tensors need.
            const ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            count -= static_cast<std::uint64_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

class Loader {
public:
    Loader(std::filesystem::path path, SafeTensors::Floats floats) : path_(std::move(path)), floats_(floats) {}

    // Never returns, which the callers rely on: they go straight on to use the optional or
    // iterator they have just tested.
    [[noreturn]] void fail(const std::string& detail) const {
        throw ModelLoadError("The model file " + path_.string() + " is unusable: " + detail + ".");
    }

    Entry parseEntry(const std::string& name, const nlohmann::json& value, std::uint64_t dataBytes) const {
        if (!value.is_object()) fail("the header entry of " + name + " is not an object");
        const auto dtypeValue = value.find("dtype");
        const auto shapeValue = value.find("shape");
        const auto offsetsValue = value.find("data_offsets");
        if (dtypeValue == value.end() || !dtypeValue->is_string()) fail(name + " has no dtype");
        if (shapeValue == value.end() || !shapeValue->is_array()) fail(name + " has no shape");
        // Requiring unsigned numbers turns away negative and fractional offsets before get
        // converts them.
        if (offsetsValue == value.end() || !offsetsValue->is_array() || offsetsValue->size() != 2 ||
            !(*offsetsValue)[0].is_number_unsigned() || !(*offsetsValue)[1].is_number_unsigned()) {
            fail(name + " has no valid data offsets");
        }
        const auto dtype = dtypeNamed(dtypeValue->get<std::string>());
        if (!dtype) fail(name + " has the unsupported dtype " + dtypeValue->get<std::string>());

        Entry entry{name, *dtype, {}, (*offsetsValue)[0].get<std::uint64_t>(), (*offsetsValue)[1].get<std::uint64_t>()};
        // Starts at 1 so that a scalar, whose shape is [], counts one element; a dimension of 0
        // makes the count 0 and the entry empty.
        std::uint64_t count = 1;
        for (const auto& dimension : *shapeValue) {
            if (!dimension.is_number_unsigned()) fail(name + " has an invalid shape");
            const auto size = dimension.get<std::uint64_t>();
            // Sizes must fit the signed type ATen uses, and the product must not wrap, or a huge
            // shape could pass for a small one in the length check below.
            if (size > static_cast<std::uint64_t>(INT64_MAX) || __builtin_mul_overflow(count, size, &count)) {
                fail(name + " has an invalid shape");
            }
            entry.shape.push_back(static_cast<std::int64_t>(size));
        }
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(count, dtype->bytes, &bytes)) fail(name + " has an invalid shape");
        // begin is compared with end first, as the unsigned subtraction below would wrap
        // otherwise. An F32 entry of shape [2, 3] needs 6 * 4 = 24 bytes, so offsets [8, 32] pass
        // and [8, 28] do not.
        if (entry.begin > entry.end || entry.end > dataBytes) fail(name + " lies outside the file");
        if (entry.end - entry.begin != bytes) fail(name + " does not match its shape");
        return entry;
    }

    SafeTensors::Contents load() const {
        const File file(path_);
        if (!file.isOpen()) fail("it cannot be opened");
        const auto fileBytes = file.size();
        if (!fileBytes) fail("it is not a regular file");

        std::uint8_t lengthBytes[8];
        if (*fileBytes < 8 || !file.read(lengthBytes, 8, 0)) fail("it is too short");
        std::uint64_t headerBytes = 0;
        // The length is little-endian, so the bytes are taken from the last to the first: 0x10,
        // 0x01 and six zeros give (1 << 8) | 0x10 = 272.
        for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | lengthBytes[i];
        // The subtraction cannot wrap, since files under 8 bytes were refused above. The check
        // comes before the header's buffer is allocated from this length.
        if (headerBytes > maxHeaderBytes || headerBytes > *fileBytes - 8) fail("its header length is invalid");

        std::string headerText(headerBytes, '\0');
        if (!file.read(headerText.data(), headerBytes, 8)) fail("its header cannot be read");
        nlohmann::json header;
        try {
            header = BoundedJson::parse(headerText);
        } catch (const JsonReadError& error) {
            fail(std::string("its header cannot be read (") + error.what() + ")");
        }
        if (!header.is_object()) fail("its header is not a JSON object");

        const std::uint64_t dataStart = 8 + headerBytes;
        const std::uint64_t dataBytes = *fileBytes - dataStart;
        SafeTensors::Contents contents;
        std::vector<Entry> entries;
        for (const auto& [name, value] : header.items()) {
            if (name == "__metadata__") {
                if (!value.is_object()) fail("its metadata is not an object");
                for (const auto& [key, text] : value.items()) {
                    if (!text.is_string()) fail("its metadata value " + key + " is not text");
                    contents.metadata[key] = text.get<std::string>();
                }
                continue;
            }
            entries.push_back(parseEntry(name, value, dataBytes));
        }

        // The tensors must cover the data section exactly, with no gaps and no overlaps.
        std::vector<const Entry*> byOffset;
        // These pointers stay valid only while entries does not grow, so they are taken once it is
        // complete.
        for (const auto& entry : entries) byOffset.push_back(&entry);
        std::sort(byOffset.begin(), byOffset.end(), [](const Entry* a, const Entry* b) {
            // On equal starts the shorter entry goes first, so that an empty tensor may share its
            // offset with the next one: [0, 0] then [0, 16] tiles, while the reverse order would
            // find 0 where 16 is expected.
            return a->begin != b->begin ? a->begin < b->begin : a->end < b->end;
        });
        std::uint64_t covered = 0;
        for (const Entry* entry : byOffset) {
            // A start beyond covered is a gap and one before it an overlap. Bytes left after the
            // last entry are caught by the comparison after the loop.
            if (entry->begin != covered) fail("its tensors do not tile the data (at " + entry->name + ")");
            covered = entry->end;
        }
        if (covered != dataBytes) fail("its data section does not match the header");

        for (const auto& entry : entries) {
            const bool isFloat = at::isFloatingType(entry.dtype.stored);
            auto stored = at::empty(entry.shape, at::TensorOptions().dtype(entry.dtype.stored));
            // Reads straight into the new tensor's memory; parseEntry has made sure that the byte
            // range is exactly as long as the shape and dtype take.
            if (!file.read(stored.data_ptr(), entry.end - entry.begin, dataStart + entry.begin)) {
                fail("the data of " + entry.name + " cannot be read");
            }
            contents.tensors[entry.name] = isFloat ? asFloats(entry, stored) : stored;
        }
        return contents;
    }

private:
    // Brings a floating-point tensor to the type asked for, returning it as it is when it already
    // has that type.
    at::Tensor asFloats(const Entry& entry, const at::Tensor& stored) const {
        const auto wanted = floats_ == SafeTensors::Floats::half ? at::kHalf : at::kFloat;
        if (stored.scalar_type() == wanted) return stored;
        auto converted = stored.to(wanted);
        // Narrowing turns a value such as 70000 into infinity, as fp16 ends at 65504. Infinities
        // already in the file are no sign of that, so a tensor that holds some is let through.
        if (wanted == at::kHalf && at::isinf(converted).any().item<bool>() && !at::isinf(stored).any().item<bool>()) {
            fail(entry.name + " has values beyond 16-bit range");
        }
        return converted;
    }

    std::filesystem::path path_;
    SafeTensors::Floats floats_;
};

}  // namespace

SafeTensors SafeTensors::load(const std::filesystem::path& file, Floats floats) {
    SafeTensors result;
    result.file_ = file;
    // Throws before anything is moved into result.
    auto contents = Loader(file, floats).load();
    result.tensors_ = std::move(contents.tensors);
    result.metadata_ = std::move(contents.metadata);
    return result;
}

// The reference points into this object's map, so it must not outlive the object.
const at::Tensor& SafeTensors::tensor(const std::string& name) const {
    const auto found = tensors_.find(name);
    if (found == tensors_.end()) {
        throw ModelLoadError("The model file " + file_.string() + " has no tensor " + name + ".");
    }
    return found->second;
}

const at::Tensor& SafeTensors::tensor(const std::string& name, at::IntArrayRef shape) const {
    const auto& found = tensor(name);
    // The number of dimensions counts too: [1, 4] does not match [4].
    if (found.sizes() != shape) {
        throw ModelLoadError("The model file " + file_.string() + " has the tensor " + name + " in shape " +
                             c10::str(found.sizes()) + " where " + c10::str(shape) + " is needed.");
    }
    return found;
}

// Copies the names in the map's sorted order, not the file's.
std::vector<std::string> SafeTensors::names() const {
    std::vector<std::string> result;
    for (const auto& [name, tensor] : tensors_) result.push_back(name);
    return result;
}

}  // namespace quorvel::platform
