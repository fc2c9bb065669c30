#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <vector>

namespace quorvel::platform {

// Encodes long audio into one m4a file several times faster than a single AAC encoder: the audio
// is cut into segments that M4aWriters encode on their own threads, each with a little of its
// neighbours' audio on both sides so that the frames kept at a cut were made from the same signal
// as on an uncut run; the kept frames are then joined into the output in order. Memory is bounded
// by the segments in flight. Throws MediaError when writing fails; a writer destroyed without
// `finish` leaves nothing at `path`.
class SegmentedM4aEncoder {
public:
    // `segmentFrames` is rounded up to whole AAC frames; 0 picks about half a minute.
    SegmentedM4aEncoder(const std::filesystem::path& path, int sampleRate, int channels, int bitRate,
                        std::size_t segmentFrames = 0);
    ~SegmentedM4aEncoder();
    SegmentedM4aEncoder(const SegmentedM4aEncoder&) = delete;
    SegmentedM4aEncoder& operator=(const SegmentedM4aEncoder&) = delete;

    // `frames` frames of interleaved samples.
    void write(const float* interleaved, std::size_t frames);
    void finish();

private:
    struct Segment {
        std::filesystem::path file;
        std::size_t firstPacket;  // packets before it encode the neighbour's audio
        std::size_t packetCount;  // 0: to the end
        std::future<void> encoded;
    };

    std::size_t bufferedFrames() const { return buffer_.size() / static_cast<std::size_t>(channels_); }
    void dispatch(bool last);
    void join();

    std::filesystem::path path_;
    std::filesystem::path workFolder_;
    int sampleRate_;
    int channels_;
    int bitRate_;
    std::size_t segmentFrames_;
    std::size_t workers_;
    // Audio from `bufferStart_` on (in frames since the start), interleaved.
    std::vector<float> buffer_;
    std::int64_t bufferStart_ = 0;
    std::vector<Segment> segments_;
    std::deque<std::size_t> running_;
    bool finished_ = false;
};

}  // namespace quorvel::platform
