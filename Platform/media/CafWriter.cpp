#include "Platform/media/CafWriter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "Platform/media/CafFormat.hpp"
#include "Platform/media/MediaError.hpp"

namespace quorvel::platform {

namespace {

template <typename T>
void putBigEndian(std::uint8_t*& out, T value) {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
    auto bits = std::bit_cast<Bits>(value);
    for (int shift = int(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8) *out++ = std::uint8_t(bits >> shift);
}

void putTag(std::uint8_t*& out, const char (&tag)[5]) {
    std::memcpy(out, tag, 4);
    out += 4;
}

[[noreturn]] void fail(const char* what, int error) {
    throw MediaError(std::string(what) + " (" + std::strerror(error) + ")",
                     std::error_code(error, std::generic_category()));
}

// Writes all of `bytes`, or as many as the file takes; returns how many.
std::size_t writeAll(int descriptor, const std::uint8_t* bytes, std::size_t count, int& error) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(descriptor, bytes + done, count - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return done;
        }
        if (written == 0) {
            error = ENOSPC;
            return done;
        }
        done += std::size_t(written);
    }
    return done;
}

}  // namespace

CafWriter::CafWriter(const std::filesystem::path& path, double sampleRate) : path_(path), sampleRate_(sampleRate) {
    std::array<std::uint8_t, CafFormat::audioOffset> header{};
    std::uint8_t* out = header.data();
    putTag(out, "caff");
    putBigEndian<std::uint16_t>(out, 1);
    putBigEndian<std::uint16_t>(out, 0);
    putTag(out, "desc");
    putBigEndian<std::int64_t>(out, CafFormat::descriptionBytes);
    putBigEndian<double>(out, sampleRate);
    putTag(out, "lpcm");
    putBigEndian<std::uint32_t>(out, CafFormat::littleEndianFlag);
    putBigEndian<std::uint32_t>(out, 2);   // bytes per packet
    putBigEndian<std::uint32_t>(out, 1);   // frames per packet
    putBigEndian<std::uint32_t>(out, 1);   // channels
    putBigEndian<std::uint32_t>(out, 16);  // bits per channel
    putTag(out, "data");
    putBigEndian<std::int64_t>(out, -1);
    putBigEndian<std::uint32_t>(out, 0);  // edit count

    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) fail("cannot create the audio file", errno);
    int error = 0;
    if (writeAll(descriptor_, header.data(), header.size(), error) != header.size()) {
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(path.c_str());
        fail("cannot write the audio file", error);
    }
    try {
        flusher_.emplace(descriptor_, path_);
    } catch (const std::system_error& failure) {
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(path.c_str());
        fail("cannot start flushing the audio file", failure.code().value());
    }
}

CafWriter::~CafWriter() {
    try {
        close();
    } catch (const MediaError&) {
        // The size stays −1, which readers take as "to the end of the file".
    }
}

void CafWriter::write(const float* samples, std::size_t frames) {
    if (descriptor_ < 0) throw MediaError("the audio file is closed");
    pcm_.resize(frames);
    std::transform(samples, samples + frames, pcm_.begin(), [](float sample) {
        const float scaled = std::isnan(sample) ? 0.0f : std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
        return std::int16_t(std::lrint(scaled));
    });
    const std::size_t bytes = frames * sizeof(std::int16_t);
    int error = 0;
    const std::size_t written = writeAll(descriptor_, reinterpret_cast<const std::uint8_t*>(pcm_.data()), bytes, error);
    framesWritten_ += std::int64_t(written / sizeof(std::int16_t));
    if (written == bytes) {
        // What was written before may be lost: the recording cannot be trusted to be on the disk.
        if (const auto lost = flusher_->takeFailure()) fail("cannot write the audio file", lost.value());
        return;
    }
    // Half a sample would shift every later sample by one byte.
    if (written % sizeof(std::int16_t) != 0) {
        const off_t end = off_t(CafFormat::audioOffset) + off_t(framesWritten_) * off_t(sizeof(std::int16_t));
        if (::ftruncate(descriptor_, end) == 0) ::lseek(descriptor_, end, SEEK_SET);
    }
    fail("cannot write the audio file", error);
}

void CafWriter::close() {
    if (descriptor_ < 0) return;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A flush that failed since the last write lost frames as surely as a failed write does. One still
    // under way is not waited for: on a slow disk that would hold the end of the recording.
    const std::error_code lost = flusher_->takeFailure();
    flusher_.reset();
    std::array<std::uint8_t, 8> size{};
    std::uint8_t* out = size.data();
    putBigEndian<std::int64_t>(out, std::int64_t(CafFormat::editCountBytes) + framesWritten_ * 2);
    const bool patched = ::pwrite(descriptor, size.data(), size.size(), CafFormat::dataSizeOffset) == 8;
    const int error = errno;
    const bool closed = ::close(descriptor) == 0;
    if (lost) fail("cannot write the audio file", lost.value());
    if (!patched || !closed) fail("cannot finish the audio file", patched ? errno : error);
}

}  // namespace quorvel::platform
