#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::testing {

// Compressed media files made at test time through FFmpeg's encoders, so no media is committed.
namespace MediaSamples {

struct Spec {
    double seconds = 1.0;
    int sampleRate = 44100;
    int channels = 1;
    bool audio = true;   // a 440 Hz tone at half scale on every channel
    bool video = false;  // a small changing picture, ten frames a second
    std::optional<double> videoSeconds = {};  // the picture's length, when it isn't the sound's
    // Stretches of silence in the tone, as [from, to) in seconds.
    std::vector<std::pair<double, double>> silences = {};
    // The first sample's timestamp, in seconds: a camcorder's transport stream starts late.
    double start = 0;
    // An MP3's first frame counts its frames (the Xing or Info header that LAME writes); without it
    // nothing in the file says how long it is.
    bool lengthHeader = true;
    int bitRate = 96000;  // of compressed sound
};

// The container follows the extension: AAC audio in mp4, mov, m4a, mka, mkv and ts, MP3 audio in
// mp3, Opus audio in opus, ogg and webm (at 48 kHz), MPEG-4 video in mp4, mov and mkv. False when
// this FFmpeg has no encoder for it (MP3 needs LAME, Opus libopus); throws when writing fails.
bool write(const std::filesystem::path& path, const Spec& spec);

// A FLAC file of the tone whose sample rate changes part-way: each stretch of `seconds` at `rate`
// is encoded on its own, and their frames follow one another after the first one's header.
struct Stretch {
    int rate;
    double seconds;
};
void writeFlac(const std::filesystem::path& path, const std::vector<Stretch>& stretches);

}  // namespace MediaSamples

}  // namespace quorvel::testing
