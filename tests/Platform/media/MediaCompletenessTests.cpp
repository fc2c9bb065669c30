/*
 * Checks assess(), which judges whether a media file holds all the sound it declares, and the
 * ChunkStructure check of chunk lengths. The table pairs a Make, which creates a file, with Cuts,
 * whose Place tells at which byte a copy stopped; the parameterized test assesses the whole file
 * and then each shortened copy. Make and Place are closures because the table is built before any
 * test has a folder or a file to work on. Files that declare their length must be found cut, while
 * those that don't can be caught only when they end inside a page or frame.
 */
#include "Platform/media/MediaCompleteness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MediaFiles.hpp"
#include "Platform/media/ChunkStructure.hpp"
#include "support/MediaBytes.hpp"
#include "support/MediaSamples.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform::MediaCompleteness {

// Lets GoogleTest print verdicts as words. It has to be in the namespace of Verdict to be found,
// and the names are picked by the enum's value, so they must follow its order and a new value
// needs a name here.
void PrintTo(Verdict verdict, std::ostream* out) {
    static const char* const names[] = {"whole", "cut", "undeclared", "cutShort", "overstated"};
    *out << names[static_cast<int>(verdict)];
}

namespace {

namespace MediaBytes = testing::MediaBytes;
namespace MediaFiles = testing::MediaFiles;
namespace MediaSamples = testing::MediaSamples;

using Make = std::function<bool(const std::filesystem::path&)>;

// The format options go before the path, where sox applies them to the output, and the effects
// after it. The strings are captured by value, as the closure runs long after the call that built
// it.
Make sox(const std::string& effects, const std::string& format = "-r 16000 -c 1") {
    return [=](const std::filesystem::path& path) {
        MediaFiles::sox("-n " + format + " '" + path.string() + "' " + effects);
        return true;
    };
}

// Passes on the false that MediaSamples::write gives when the file can't be made, which makes the
// table's test skip the case.
Make sample(MediaSamples::Spec spec) {
    return [spec](const std::filesystem::path& path) { return MediaSamples::write(path, spec); };
}

// The file as `make` makes it, then changed by `edit`.
Make edited(Make make, std::function<void(const std::filesystem::path&)> edit) {
    return [=](const std::filesystem::path& path) {
        // No file was made, so there is nothing to edit, and the caller must hear of it.
        if (!make(path)) return false;
        edit(path);
        return true;
    };
}

// A sound of 1.000125 s in 8-bit mono: its sound's chunk has an odd length.
Make oddLengthSound() { return sox("synth 1.000125 sine 440", "-r 8000 -c 1 -b 8"); }

// Where a copy of the file stopped, from its bytes and its name.
using Place = std::function<std::uint64_t(const std::string& bytes, const std::filesystem::path& file)>;

// Multiplies before dividing, as 3 / 5 alone would be 0 in integers: 1000 bytes give 3000 / 5 =
// 600.
Place share(int numerator, int denominator) {
    return [=](const std::string& bytes, const std::filesystem::path&) {
        return bytes.size() * static_cast<std::uint64_t>(numerator) / static_cast<std::uint64_t>(denominator);
    };
}
// `into` bytes after the start of the first `tag`, as a copy that stopped inside a chunk's header.
Place inside(const std::string& tag, std::uint64_t into) {
    // The count starts at the tag's first letter: 6 bytes into "data" keep the four letters and
    // two bytes of the length, and 2 bytes into "moov" only half the name.
    return [=](const std::string& bytes, const std::filesystem::path&) { return MediaBytes::find(bytes, tag) + into; };
}
// Places the cut behind the last byte of the box, so the box is whole and everything after it is
// gone.
Place afterBox(const std::string& type) {
    return [=](const std::string& bytes, const std::filesystem::path&) { return MediaBytes::endOfBox(bytes, type); };
}
// Right after a WAV's or AIFF's sound's chunk (`tag`, with a `extra` bytes of its own before the sound).
Place afterChunk(const std::string& tag, bool bigEndian) {
    return [=](const std::string& bytes, const std::filesystem::path&) {
        const std::size_t start = MediaBytes::find(bytes, tag);
        std::uint64_t length = 0;
        for (int index = 0; index < 4; ++index)
            length |= std::uint64_t(static_cast<unsigned char>(bytes[start + 4 + static_cast<std::size_t>(index)]))
                      << (8 * (bigEndian ? 3 - index : index));
        // The tag and its length field take 8 bytes. The length is read low byte first for WAV and
        // high byte first for AIFF: 41 1F 00 00 in a WAV is 0x1F41 = 8001, and the cut falls 8009
        // bytes after the start of the tag. No pad byte is added for an odd length, since the
        // files this is used on have none.
        return start + 8 + length;
    };
}
// Between two pages or frames, about three fifths into the file.
Place betweenFrames() {
    return [](const std::string& bytes, const std::filesystem::path& file) {
        // Takes the positions from the file on disk and returns the first at or beyond three
        // fifths. A copy that ends there holds whole packets only, so nothing at its end shows
        // that more had followed.
        for (const auto position : MediaBytes::packetPositions(file))
            if (position >= bytes.size() * 3 / 5) return position;
        // Falling back to another place would quietly test something else, so this is an error.
        throw std::runtime_error("no packet after three fifths of " + file.string());
    };
}

// One shortened copy: `where` only explains a failure, `place` computes the copy's size from the
// whole file, and `verdict` is what the copy must get.
struct Cut {
    std::string where;
    Place place;
    Verdict verdict;
};

struct Case {
    std::string name;
    // The extension tells sox which format to write. Cases may share a name, as each test has a
    // folder of its own.
    std::string fileName;
    Make make;  // false: this machine can't make it
    // What the uncut file must get, which is not Verdict::whole for files that declare no length
    // or too much.
    Verdict whole;
    std::vector<Cut> cuts;  // copies of it that stopped part-way
};

// Copies whose last bytes were lost: cut short, whatever the file is.
const std::vector<Cut> cutsOfADeclaredLength = {{"at a third", share(1, 3), Verdict::cut},
                                                {"at three fifths", share(3, 5), Verdict::cut}};

// Without this GoogleTest would describe a failing case by its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MediaCompletenessCases : public ::testing::TestWithParam<Case> {};

// Each file whole, then as copies that stopped at several places.
TEST_P(MediaCompletenessCases, AFileHoldsAllItSaysOrSaysNothingOrIsCut) {
    const Case& c = GetParam();
    testing::TemporaryFolder folder;
    const auto file = folder.path() / c.fileName;
    if (!c.make(file)) GTEST_SKIP() << "no encoder for " << c.fileName;
    // Not fatal, so a wrong verdict on the whole file still lets the copies be checked.
    EXPECT_EQ(assess(file).verdict, c.whole);
    const std::string bytes = MediaBytes::read(file);
    for (const Cut& cut : c.cuts) {
        // Keeps the extension of the original. The same copy is overwritten for each cut, while
        // the original stays intact for the places that read it.
        const auto copy = folder.path() / ("cut " + c.fileName);
        const std::uint64_t size = cut.place(bytes, file);
        // A place at or beyond the end would make substr return the whole file, and the case would
        // test no cut at all.
        ASSERT_LT(size, bytes.size()) << cut.where;
        MediaBytes::write(copy, bytes.substr(0, size));
        EXPECT_EQ(assess(copy).verdict, cut.verdict)
            << "cut " << cut.where << ", at " << size << " of " << bytes.size();
    }
}

// The edited cases guard the borders between verdicts. A tag appended behind the declared data, or
// an odd chunk without its pad byte, must not count as damage. A WAV with unknown lengths stays
// undeclared even when cut, since nothing tells what is lost. An M4A that stops right after "mdat"
// has all its sound but no index, and is cut. The one that claims 36000 s for 6 s of sound is
// overstated when whole, but a copy of it with bytes missing is cut.
INSTANTIATE_TEST_SUITE_P(
    , MediaCompletenessCases,
    ::testing::Values(
        Case{"wav",
             "talk.wav",
             sox("synth 10 sine 440"),
             Verdict::whole,
             {{"at three fifths", share(3, 5), Verdict::cut},
              {"inside the header of its data", inside("data", 6), Verdict::cut}}},
        Case{"wavWithATag", "talk.wav", edited(sox("synth 3 sine 440"), MediaBytes::appendId3v1Tag), Verdict::whole,
             cutsOfADeclaredLength},
        Case{"wavWithoutAPadByte",
             "talk.wav",
             edited(oddLengthSound(), MediaBytes::appendChunkWithoutPadByte),
             Verdict::whole,
             {{"right after its data", afterChunk("data", false), Verdict::cut},
              {"inside the chunk after its data", inside("LIST", 12), Verdict::cut}}},
        Case{"wavWrittenToAPipe",
             "talk.wav",
             edited(sox("synth 10 sine 440"), MediaBytes::declareUnknownLengths),
             Verdict::undeclared,
             {{"at three fifths", share(3, 5), Verdict::undeclared}}},
        Case{"aiff",
             "talk.aiff",
             sox("synth 10 sine 440"),
             Verdict::whole,
             {{"at three fifths", share(3, 5), Verdict::cut},
              {"inside the header of its sound", inside("SSND", 5), Verdict::cut}}},
        Case{"aiffWithATag", "talk.aiff", edited(sox("synth 3 sine 440"), MediaBytes::appendId3v1Tag), Verdict::whole,
             cutsOfADeclaredLength},
        Case{"aiffWithoutAPadByte",
             "talk.aiff",
             edited(oddLengthSound(), MediaBytes::appendChunkWithoutPadByte),
             Verdict::whole,
             {{"right after its sound", afterChunk("SSND", true), Verdict::cut},
              {"inside the chunk after its sound", inside("ANNO", 10), Verdict::cut}}},
        Case{"caf",
             "talk.caf",
             sox("synth 10 sine 440"),
             Verdict::whole,
             {{"at three fifths", share(3, 5), Verdict::cut},
              {"inside the header of its data", inside("data", 6), Verdict::cut}}},
        Case{"cafWithATag", "talk.caf", edited(sox("synth 3 sine 440"), MediaBytes::appendId3v1Tag), Verdict::whole,
             cutsOfADeclaredLength},
        Case{"flac", "talk.flac", sox("synth 10 sine 440"), Verdict::whole, cutsOfADeclaredLength},
        Case{"ogg",
             "talk.ogg",
             sox("synth 10 sine 440"),
             Verdict::undeclared,
             {{"inside a page", share(3, 5), Verdict::cutShort},
              {"between pages", betweenFrames(), Verdict::undeclared}}},
        Case{"opus",
             "voice note.opus",
             sample({.seconds = 10, .sampleRate = 48000}),
             Verdict::undeclared,
             {{"inside a page", share(3, 5), Verdict::cutShort},
              {"between pages", betweenFrames(), Verdict::undeclared}}},
        Case{"m4a",
             "talk.m4a",
             sample({.seconds = 10}),
             Verdict::whole,
             {{"at three fifths", share(3, 5), Verdict::cut},
              {"right after its sound, before its index", afterBox("mdat"), Verdict::cut},
              {"inside the header of its index", inside("moov", 2), Verdict::cut}}},
        Case{"m4aThatClaimsTenHours", "talk.m4a",
             edited(sample({.seconds = 6}), [](const auto& path) { MediaBytes::overstateLength(path, 36000); }),
             Verdict::overstated, cutsOfADeclaredLength},
        Case{"mp3", "talk.mp3", sample({.seconds = 10}), Verdict::whole, cutsOfADeclaredLength},
        Case{"mp3WithoutALengthHeader",
             "talk.mp3",
             sample({.seconds = 10, .lengthHeader = false}),
             Verdict::undeclared,
             {{"inside a frame", share(3, 5), Verdict::cutShort},
              {"between frames", betweenFrames(), Verdict::undeclared}}},
        Case{"mp4WithSound", "call.mp4", sample({.seconds = 10, .video = true}), Verdict::whole, cutsOfADeclaredLength},
        Case{"mka", "talk.mka", sample({.seconds = 10}), Verdict::whole, cutsOfADeclaredLength},
        Case{"webm", "talk.webm", sample({.seconds = 10, .sampleRate = 48000}), Verdict::whole, cutsOfADeclaredLength},
        Case{"mkvWithSound", "call.mkv", sample({.seconds = 10, .video = true}), Verdict::whole,
             cutsOfADeclaredLength}),
    [](const auto& info) { return info.param.name; });

// Text under a sound's name, an empty file and a missing one all give Verdict::whole and no
// exception, so this verdict alone doesn't prove that a file can be played.
TEST(MediaCompleteness, WhatIsNoMediaIsLeftToOthersToTell) {
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "notes.wav") << "Agenda: budget, hiring, launch.\n";
    // Opening the stream is enough to create the empty file.
    std::ofstream(folder.path() / "empty.m4a");
    for (const char* name : {"notes.wav", "empty.m4a", "missing.flac"})
        EXPECT_EQ(assess(folder.path() / name).verdict, Verdict::whole) << name;
}

// A whole file whose headers claim far more than its sound: how long the sound is.
TEST(MediaCompleteness, AnOverstatedFileSaysHowLongItsSoundIs) {
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "talk.m4a";
    // Unlike the table's cases this one fails, and doesn't skip, where the sample can't be made.
    ASSERT_TRUE(MediaSamples::write(file, {.seconds = 6}));
    MediaBytes::overstateLength(file, 36000);
    const Assessment assessment = assess(file);
    EXPECT_EQ(assessment.verdict, Verdict::overstated);
    // The length must be that of the sound present, about 6 s, and not the 36000 s that the
    // headers claim.
    EXPECT_NEAR(assessment.soundSeconds, 6, 0.05);
}

// Lengths that no file could hold, read from a damaged header, are bounded by the file itself.
TEST(ChunkStructure, LengthsBeyondTheFileAreCutAndLoopsEnd) {
    // In the first file the huge box starts at byte 16, after a 16-byte "ftyp" box. Added up in 64
    // bits, 16 + (2^64 - 1) wraps to 15, which lies inside the file, so a plain sum of start and
    // length would take the box for one that fits.
    testing::TemporaryFolder folder;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the path is returned.
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return folder.path() / name;
    };
    using std::string_literals::operator""s;
    // A box that claims 2^64 - 1 bytes, in 64 bits.
    EXPECT_EQ(ChunkStructure::of(write("huge.m4a",
                                       "\0\0\0\x10"
                                       "ftypM4A \0\0\0\0"s +
                                           "\0\0\0\x01mdat\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s)),
              ChunkStructure::Fit::cut);
    // Boxes of eight bytes each, more than are read.
    std::string boxes =
        "\0\0\0\x08"
        "ftyp"s;
    // The length and the name are separate literals because "f" is a hexadecimal digit and would
    // otherwise be read as part of \x08. The s suffix keeps the zero bytes, at which a plain C
    // string would end.
    for (int index = 0; index < ChunkStructure::maxChunks + 10; ++index)
        boxes +=
            "\0\0\0\x08"
            "free"s;
    // Reading stops at the limit on chunks, and a file whose chunks fitted up to there counts as
    // fitting.
    EXPECT_EQ(ChunkStructure::of(write("many.m4a", boxes)), ChunkStructure::Fit::fits);
    // Four bytes hold the name of a WAV but not a whole chunk header, so there is no structure to
    // judge.
    EXPECT_EQ(ChunkStructure::of(write("short.wav", "RIFF")), ChunkStructure::Fit::notChunked);
}

}  // namespace
}  // namespace quorvel::platform::MediaCompleteness
