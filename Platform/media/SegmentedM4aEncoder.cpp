/*
 * Encodes long audio in parallel and joins the results into one m4a without encoding again.
 * Incoming samples gather in a buffer; once a segment and the margin after it are there, a copy
 * goes to a worker thread that writes it as an m4a of its own in a work folder. Finishing sends
 * off the rest, waits for the workers, then copies the packets in segment order, leaving out those
 * that only cover margins. Cuts fall on AAC frame boundaries, which is what lets packets be picked
 * by counting.
 */
#include "Platform/media/SegmentedM4aEncoder.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/media/FFmpegPointers.hpp"
#include "Platform/media/M4aWriter.hpp"
#include "Platform/media/MediaError.hpp"

extern "C" {
#include <libavutil/dict.h>
}

namespace quorvel::platform {

namespace {

constexpr std::size_t aacFrame = 1024;
// Audio of the neighbours encoded on each side of a cut, so that the frames kept next to it had
// the real signal in their transform windows.
constexpr std::size_t margin = 2 * aacFrame;
constexpr double defaultSegmentSeconds = 30;
// Each running worker holds its own copy of a segment: about 11.6 MB for 30 s of 48000 Hz stereo
// floats, so this also caps memory.
constexpr std::size_t maxWorkers = 8;

void check(int status, const char* what) {
    if (status < 0) throw MediaError(what);
}

std::size_t roundedUp(std::size_t frames) {
    return std::max<std::size_t>(1, (frames + aacFrame - 1) / aacFrame) * aacFrame;
}

// Runs on a worker thread and owns its samples, so the caller may change its buffer meanwhile.
// What it throws stays in the future until `get`.
void encode(const std::filesystem::path& file, int sampleRate, int channels, int bitRate, std::vector<float> samples) {
    M4aWriter writer(file, sampleRate, channels, bitRate);
    writer.write(samples.data(), samples.size() / static_cast<std::size_t>(channels));
    writer.finish();
}

}  // namespace

SegmentedM4aEncoder::SegmentedM4aEncoder(const std::filesystem::path& path, int sampleRate, int channels, int bitRate,
                                         std::size_t segmentFrames)
    : path_(path),
      sampleRate_(sampleRate),
      channels_(channels),
      bitRate_(bitRate),
      segmentFrames_(
          roundedUp(segmentFrames ? segmentFrames : static_cast<std::size_t>(defaultSegmentSeconds * sampleRate))),
      workers_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxWorkers)) {
    if (sampleRate <= 0 || channels <= 0 || bitRate <= 0)
        throw std::invalid_argument("SegmentedM4aEncoder: bad audio format");
    // Hidden beside the output, so the segments stay on its file system.
    std::string folderName = ".";
    // The process id keeps two processes writing the same output apart: `out.m4a` gives
    // `.out.m4a.segments-1234`.
    folderName += path.filename().string();
    folderName += ".segments-";
    folderName += std::to_string(getpid());
    workFolder_ = path.parent_path() / folderName;
    std::error_code error;
    std::filesystem::create_directories(workFolder_, error);
    if (error) throw MediaError("cannot make a folder for the encoded segments");
}

// The workers write into the work folder, so they must be done before it is removed. `wait` is
// used because, unlike `get`, it does not rethrow an encoding error; futures already collected are
// no longer valid and are skipped.
SegmentedM4aEncoder::~SegmentedM4aEncoder() {
    for (Segment& segment : segments_) {
        if (segment.encoded.valid()) segment.encoded.wait();
    }
    std::error_code ignored;
    std::filesystem::remove_all(workFolder_, ignored);
    if (!finished_) std::filesystem::remove(path_, ignored);
}

void SegmentedM4aEncoder::write(const float* interleaved, std::size_t frames) {
    if (finished_) throw std::logic_error("SegmentedM4aEncoder: written after finish");
    buffer_.insert(buffer_.end(), interleaved, interleaved + frames * static_cast<std::size_t>(channels_));
    // A segment goes once its audio and the margin after it are here.
    for (;;) {
        // Counted from the start of the audio, not of the buffer. With segments of 1440768 frames
        // the first goes at 1442816. Waiting for the margin also means that a last segment
        // following others has at least 2048 frames of its own.
        const auto end = static_cast<std::int64_t>((segments_.size() + 1) * segmentFrames_ + margin);
        if (bufferStart_ + static_cast<std::int64_t>(bufferedFrames()) < end) break;
        dispatch(false);
    }
}

void SegmentedM4aEncoder::dispatch(bool last) {
    const std::size_t index = segments_.size();
    const auto start = static_cast<std::int64_t>(index * segmentFrames_);
    const std::int64_t encodeStart = std::max<std::int64_t>(0, start - static_cast<std::int64_t>(margin));
    const auto channels = static_cast<std::size_t>(channels_);
    const auto from = static_cast<std::size_t>(encodeStart - bufferStart_) * channels;
    std::size_t to = buffer_.size();
    if (!last) to = from + (static_cast<std::size_t>(start - encodeStart) + segmentFrames_ + margin) * channels;

    // The encoder's first packet is its priming; packet k + 1 holds input frame k.
    const std::size_t leadIn = static_cast<std::size_t>(start - encodeStart) / aacFrame;
    // A `packetCount` of 0 means all packets to the end. With 1407 frames per segment, segment 0
    // keeps packets 0 to 1407, its priming included. Segment 1 is encoded from 2048 frames before
    // its start, so its lead-in is 2 frames and it keeps 1407 packets from packet 3 on.
    Segment segment{workFolder_ / (std::to_string(index) + ".m4a"),
                    index == 0 ? 0 : leadIn + 1,
                    last ? 0 : segmentFrames_ / aacFrame + (index == 0 ? 1 : 0),
                    {}};

    // Bounded memory: wait for the oldest encoding before starting one more than there are workers.
    if (running_.size() >= workers_) {
        // `get` rethrows a worker's error, so a failed encoding can surface in a later `write`.
        segments_[running_.front()].encoded.get();
        running_.pop_front();
    }
    std::vector<float> samples(buffer_.begin() + static_cast<std::ptrdiff_t>(from),
                               buffer_.begin() + static_cast<std::ptrdiff_t>(to));
    segment.encoded =
        std::async(std::launch::async, encode, segment.file, sampleRate_, channels_, bitRate_, std::move(samples));
    segments_.push_back(std::move(segment));
    running_.push_back(index);

    // Keep what the next segment starts with: its lead-in.
    const std::int64_t keepFrom = std::max<std::int64_t>(
        bufferStart_, start + static_cast<std::int64_t>(segmentFrames_) - static_cast<std::int64_t>(margin));
    // The last segment may end before `keepFrom`, hence the limit to the buffer's size below. For
    // segments shorter than the margin, `keepFrom` stays at `bufferStart_` rather than going back
    // before it.
    const auto dropped = static_cast<std::size_t>(keepFrom - bufferStart_) * channels;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(dropped, buffer_.size())));
    bufferStart_ = keepFrom;
}

void SegmentedM4aEncoder::finish() {
    if (finished_) throw std::logic_error("SegmentedM4aEncoder: finished twice");
    dispatch(true);
    for (const std::size_t index : running_) segments_[index].encoded.get();
    running_.clear();
    join();
    // Set only after the join succeeded, so that the destructor removes a half-joined output.
    finished_ = true;
}

void SegmentedM4aEncoder::join() {
    AVFormatContext* rawOutput = nullptr;
    check(avformat_alloc_output_context2(&rawOutput, nullptr, "ipod", path_.c_str()), "cannot make the m4a container");
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(rawOutput, [](AVFormatContext* context) {
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    });
    AVStream* stream = nullptr;
    const PacketPointer packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    std::int64_t written = 0;

    for (const Segment& segment : segments_) {
        // The raw packets, priming included: the edit list that hides the priming is ours to write.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "ignore_editlist", "1", 0);
        AVFormatContext* rawInput = nullptr;
        const int opened = avformat_open_input(&rawInput, segment.file.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) throw MediaError("cannot read an encoded segment");
        const FormatPointer input(rawInput);
        if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1)
            throw MediaError("cannot read an encoded segment");

        // The first segment's codec parameters serve for the whole file, as all segments are
        // encoded with the same settings. The header has to be written before any packet.
        if (!stream) {
            stream = avformat_new_stream(output.get(), nullptr);
            if (!stream) throw std::bad_alloc();
            check(avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar),
                  "cannot set the stream parameters");
            // Zero lets the muxer choose the tag that suits its container.
            stream->codecpar->codec_tag = 0;
            stream->time_base = {1, sampleRate_};
            check(avio_open(&output->pb, path_.c_str(), AVIO_FLAG_WRITE), "cannot create the audio file");
            AVDictionary* muxing = nullptr;
            av_dict_set(&muxing, "movflags", "+faststart", 0);
            const int status = avformat_write_header(output.get(), &muxing);
            av_dict_free(&muxing);
            check(status, "cannot write the audio file");
        }

        const AVRational inputBase = input->streams[0]->time_base;
        for (std::size_t index = 0; av_read_frame(input.get(), packet.get()) >= 0; ++index) {
            const bool kept = index >= segment.firstPacket &&
                              (segment.packetCount == 0 || index < segment.firstPacket + segment.packetCount);
            if (kept) {
                const std::int64_t duration = av_rescale_q(packet->duration, inputBase, stream->time_base);
                packet->stream_index = 0;
                // The segments' own timestamps all start afresh, so new ones are counted across
                // the whole file. The priming packet gets -1024, which puts the first real frame
                // at 0.
                packet->pts = packet->dts = (written - 1) * static_cast<std::int64_t>(aacFrame);
                packet->duration = duration > 0 ? duration : static_cast<std::int64_t>(aacFrame);
                // The byte position belonged to the segment's file and means nothing in the
                // output.
                packet->pos = -1;
                ++written;
                check(av_interleaved_write_frame(output.get(), packet.get()), "cannot write the audio file");
            }
            // Writing has already taken over a kept packet's data and left it blank; a skipped one
            // still holds its data and needs this.
            av_packet_unref(packet.get());
        }
    }
    // Writes the index, which `faststart` then moves ahead of the audio. It needs the output still
    // open, so it comes before `output` goes out of scope.
    check(av_write_trailer(output.get()), "cannot write the audio file");
}

}  // namespace quorvel::platform
