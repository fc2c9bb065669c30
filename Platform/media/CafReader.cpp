/*
 * Opens a capture file by walking its chunks up to the audio data, then serves the samples as
 * floats. The constructor checks the format, works out the frame count and leaves the stream on
 * the first sample. read() continues from there, so successive calls return successive stretches
 * of audio. Both share the stream position, with framesRead_ counting how far reading has come.
 */
#include "Platform/media/CafReader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "Platform/media/CafFormat.hpp"
#include "Platform/media/MediaError.hpp"

namespace quorvel::platform {

namespace {

// Each step shifts the earlier bytes up by eight bits, so the bytes 01 02 give 1 * 256 + 2 = 258.
// More than 8 bytes would not fit the result.
std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int index = 0; index < count; ++index) value = value << 8 | bytes[index];
    return value;
}

[[noreturn]] void notCaf() { throw MediaError("not a 16-bit mono audio capture file"); }

}  // namespace

CafReader::CafReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (!in_) throw MediaError("cannot open the audio file");
    std::error_code error;
    const auto fileSize = std::int64_t(std::filesystem::file_size(path, error));
    if (error) throw MediaError("cannot open the audio file");

    std::array<std::uint8_t, CafFormat::descriptionBytes> buffer{};
    if (!in_.read(reinterpret_cast<char*>(buffer.data()), CafFormat::fileHeaderBytes) ||
        std::memcmp(buffer.data(), "caff", 4) != 0 || bigEndian(buffer.data() + 4, 2) != 1)
        notCaf();

    bool described = false;
    std::int64_t position = CafFormat::fileHeaderBytes;
    // The loop is left at the data chunk; a file that ends before one fails the header read and is
    // refused.
    for (;;) {
        if (!in_.read(reinterpret_cast<char*>(buffer.data()), CafFormat::chunkHeaderBytes)) notCaf();
        position += CafFormat::chunkHeaderBytes;
        // Read as signed, so that a size field of all ones becomes −1.
        const auto size = std::int64_t(bigEndian(buffer.data() + 4, 8));
        const std::int64_t remaining = fileSize - position;
        if (std::memcmp(buffer.data(), "desc", 4) == 0) {
            if (size != CafFormat::descriptionBytes || remaining < size) notCaf();
            if (!in_.read(reinterpret_cast<char*>(buffer.data()), CafFormat::descriptionBytes)) notCaf();
            // The rate is stored as the bits of a big-endian double. The range test below is
            // written as a negated "inside", which refuses NaN as well.
            sampleRate_ = std::bit_cast<double>(bigEndian(buffer.data(), 8));
            const bool pcm = std::memcmp(buffer.data() + 8, "lpcm", 4) == 0;
            const auto flags = std::uint32_t(bigEndian(buffer.data() + 12, 4));
            // In order: 2 bytes per packet, 1 frame per packet, 1 channel, 16 bits per channel.
            const bool shape = bigEndian(buffer.data() + 16, 4) == 2 && bigEndian(buffer.data() + 20, 4) == 1 &&
                               bigEndian(buffer.data() + 24, 4) == 1 && bigEndian(buffer.data() + 28, 4) == 16;
            // Float samples (flag 1) are not ours; rates beyond any device's are not believed.
            if (!pcm || !shape || (flags & 1) || !(sampleRate_ >= 1000 && sampleRate_ <= 1e6)) notCaf();
            littleEndian_ = flags & CafFormat::littleEndianFlag;
            described = true;
        } else if (std::memcmp(buffer.data(), "data", 4) == 0) {
            // The description must come first, since the byte order and rate of the samples are
            // known only from it.
            if (!described || remaining < std::int64_t(CafFormat::editCountBytes)) notCaf();
            // −1 while the writer was still writing; a size beyond the file is a file cut short.
            const std::int64_t audioBytes = size < 0
                                                ? remaining - std::int64_t(CafFormat::editCountBytes)
                                                : std::min(size, remaining) - std::int64_t(CafFormat::editCountBytes);
            if (audioBytes < 0) notCaf();
            // With the data header ending at byte 64, a file of 1069 bytes and size −1 leaves 1005
            // bytes, less 4 for the edit count: 1001 bytes, hence 500 frames and an ignored odd
            // byte.
            frameCount_ = audioBytes / 2;
            // Skips the edit count, so that the first read() starts at a sample.
            in_.seekg(std::streamoff(CafFormat::editCountBytes), std::ios::cur);
            return;
        } else {
            // Checked before seeking, because a file stream can be moved past its end without an
            // error.
            if (size < 0 || size > remaining) notCaf();
            in_.seekg(std::streamoff(size), std::ios::cur);
        }
        position += size;
    }
}

std::size_t CafReader::read(float* samples, std::size_t frames) {
    // Never asks for more than the frames left, which keeps chunks after the audio from being read
    // as samples.
    const auto count = std::size_t(std::min<std::int64_t>(std::int64_t(frames), frameCount_ - framesRead_));
    bytes_.resize(count * 2);
    in_.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(bytes_.size()));
    // A file that shrank since it was opened ends where its bytes end.
    const auto got = std::size_t(in_.gcount()) / 2;
    for (std::size_t index = 0; index < got; ++index) {
        const std::uint8_t* pair = bytes_.data() + 2 * index;
        const auto value =
            littleEndian_ ? std::uint16_t(pair[0] | pair[1] << 8) : std::uint16_t(pair[0] << 8 | pair[1]);
        // The cast restores the sign: 0x8000 becomes −32768 and so −1.0, while 32767 gives just
        // under 1.
        samples[index] = float(std::int16_t(value)) / 32768.0f;
    }
    framesRead_ += std::int64_t(got);
    // Lowering the count makes later reads return 0 and also shortens what frameCount() and
    // duration() report.
    if (got < count) frameCount_ = framesRead_;
    return got;
}

}  // namespace quorvel::platform
