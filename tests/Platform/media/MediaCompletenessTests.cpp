#include "Platform/media/MediaCompleteness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "MediaFiles.hpp"
#include "Platform/media/ChunkStructure.hpp"
#include "support/MediaSamples.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace MediaFiles = testing::MediaFiles;
namespace MediaSamples = testing::MediaSamples;

using Make = std::function<bool(const std::filesystem::path&)>;

Make sox(const std::string& effects) {
    return [effects](const std::filesystem::path& path) {
        MediaFiles::sox("-n -r 16000 -c 1 '" + path.string() + "' " + effects);
        return true;
    };
}

Make sample(MediaSamples::Spec spec) {
    return [spec](const std::filesystem::path& path) { return MediaSamples::write(path, spec); };
}

// A WAV whose header a streaming writer left: its data length is all ones.
bool streamedWav(const std::filesystem::path& path) {
    MediaFiles::writeFloatWav(path, 16000, 1, MediaFiles::sine(440, 0.5, 10, 16000));
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    file.clear();
    file.seekp(static_cast<std::streamoff>(head.find("data") + 4));
    const char allOnes[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
    file.write(allOnes, 4);
    return true;
}

struct Case {
    std::string name;
    std::string fileName;
    Make make;          // false: this machine can't make it
    bool declaresLength;  // a copy cut short tells by itself
};

class MediaCompletenessCases : public ::testing::TestWithParam<Case> {};

// Each file whole, then as a copy that stopped at three fifths of it.
TEST_P(MediaCompletenessCases, AFileCutShortIsIncompleteWhenItSaysHowLongItIs) {
    const Case& c = GetParam();
    testing::TemporaryFolder folder;
    const auto file = folder.path() / c.fileName;
    if (!c.make(file)) GTEST_SKIP() << "no encoder for " << c.fileName;
    EXPECT_TRUE(MediaCompleteness::isComplete(file));
    std::filesystem::resize_file(file, std::filesystem::file_size(file) * 3 / 5);
    EXPECT_EQ(MediaCompleteness::isComplete(file), !c.declaresLength);
}

INSTANTIATE_TEST_SUITE_P(
    , MediaCompletenessCases,
    ::testing::Values(Case{"wav", "talk.wav", sox("synth 10 sine 440"), true},
                      Case{"streamedWav", "talk.wav", streamedWav, false},
                      Case{"aiff", "talk.aiff", sox("synth 10 sine 440"), true},
                      Case{"caf", "talk.caf", sox("synth 10 sine 440"), true},
                      Case{"flac", "talk.flac", sox("synth 10 sine 440"), true},
                      Case{"ogg", "talk.ogg", sox("synth 10 sine 440"), false},
                      Case{"m4a", "talk.m4a", sample({.seconds = 10}), true},
                      Case{"mp3", "talk.mp3", sample({.seconds = 10}), true},
                      Case{"mp4WithSound", "call.mp4", sample({.seconds = 10, .video = true}), true}),
    [](const auto& info) { return info.param.name; });

TEST(MediaCompleteness, WhatIsNoMediaIsLeftToOthersToTell) {
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "notes.wav") << "Agenda: budget, hiring, launch.\n";
    std::ofstream(folder.path() / "empty.m4a");
    for (const char* name : {"notes.wav", "empty.m4a", "missing.flac"})
        EXPECT_TRUE(MediaCompleteness::isComplete(folder.path() / name)) << name;
}

// Lengths that no file could hold, read from a damaged header, are bounded by the file itself.
TEST(ChunkStructure, LengthsBeyondTheFileAreCutAndLoopsEnd) {
    testing::TemporaryFolder folder;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return folder.path() / name;
    };
    using std::string_literals::operator""s;
    // A box that claims 2^64 - 1 bytes, in 64 bits.
    EXPECT_EQ(ChunkStructure::of(write("huge.m4a", "\0\0\0\x10" "ftypM4A \0\0\0\0"s + "\0\0\0\x01mdat\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s)),
              ChunkStructure::Fit::cut);
    // Boxes of eight bytes each, more than are read.
    std::string boxes = "\0\0\0\x08" "ftyp"s;
    for (int index = 0; index < ChunkStructure::maxChunks + 10; ++index) boxes += "\0\0\0\x08" "free"s;
    EXPECT_EQ(ChunkStructure::of(write("many.m4a", boxes)), ChunkStructure::Fit::fits);
    EXPECT_EQ(ChunkStructure::of(write("short.wav", "RIFF")), ChunkStructure::Fit::notChunked);
}

}  // namespace
}  // namespace quorvel::platform
