#include "Quorvel/capture/AudioImporter.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>

#include "Platform/files/FileActivity.hpp"
#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/MediaProbe.hpp"
#include "Quorvel/capture/ImportError.hpp"
#include "support/GrowingWav.hpp"
#include "support/MediaBytes.hpp"
#include "support/MediaSamples.hpp"
#include "support/SlowCopy.hpp"
#include "support/SmallDisk.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Platform/media/MediaFiles.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace MediaBytes = testing::MediaBytes;
namespace MediaSamples = testing::MediaSamples;
using testing::TemporaryFolder;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void sox(const std::string& format, const fs::path& path, double seconds) {
    const std::string command =
        "sox -n " + format + " '" + path.string() + "' synth " + std::to_string(seconds) + " sine 440 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

double decodedSeconds(const fs::path& path) {
    return static_cast<double>(platform::AudioLoader::loadMonoSamples(path).size()) / platform::AudioLoader::sampleRate;
}

TEST(AudioImporterTypes, SupportedAndVideoByExtensionAndMimeType) {
    struct Case {
        const char* name;
        bool supported, video;
    };
    for (const Case& c : {Case{"Standup.m4a", true, false}, Case{"Standup.MP3", true, false},
                          Case{"memo.flac", true, false}, Case{"memo.aifc", true, false}, Case{"call.mov", true, true},
                          Case{"call.MP4", true, true}, Case{"clip.m4v", true, true}, Case{"talk.ogg", true, false},
                          Case{"talk.opus", true, false}, Case{"talk.OGA", true, false}, Case{"call.mkv", true, true},
                          Case{"call.webm", true, true}, Case{"notes.txt", false, false}, Case{"README", false, false},
                          Case{"photo.png", false, false}, Case{"data.qzx", false, false}}) {
        EXPECT_EQ(AudioImporter::isSupported(c.name), c.supported) << c.name;
        EXPECT_EQ(AudioImporter::isVideo(c.name), c.video) << c.name;
    }
}

TEST(ImportErrorTexts, NameTheFileBetweenTypographicQuotes) {
    EXPECT_EQ(ImportError::unsupported("notes.txt").description(),
              "\u201Cnotes.txt\u201D isn't an audio or video file Quorvel can read.");
    EXPECT_EQ(ImportError::noAudio("Silent.mov").description(), "\u201CSilent.mov\u201D has no audio track.");
    EXPECT_EQ(ImportError::unreadable("Talk.flac").description(), "\u201CTalk.flac\u201D couldn't be read.");
    EXPECT_EQ(ImportError::noAudio("Silent.mov").fileName(), "Silent.mov");
    EXPECT_EQ(ImportError::incomplete("Standup.wav").description(),
              "\u201CStandup.wav\u201D seems incomplete: it is still being written, or holds less than it says. "
              "Import it again once it has been copied in full.");
}

// A source made under one name and imported under another (to try upper-case extensions).
struct MediaCase {
    const char* made;
    const char* named;
    std::function<void(const fs::path&)> make;
    double seconds;
};

std::function<void(const fs::path&)> tone(const std::string& format, double seconds) {
    return [=](const fs::path& path) { sox(format, path, seconds); };
}

std::function<void(const fs::path&)> sample(MediaSamples::Spec spec) {
    return [=](const fs::path& path) { ASSERT_TRUE(MediaSamples::write(path, spec)); };
}

class AudioImporterTest : public ::testing::Test {
protected:
    ImportedAudio import(const fs::path& source) {
        return AudioImporter::importFile(source, id, library.path(), patience);
    }
    fs::path stored(const std::string& extension) const { return library.path() / "Audio" / (id.string() + extension); }

    ImportError::Case failure(const fs::path& source) {
        try {
            import(source);
        } catch (const ImportError& error) {
            EXPECT_EQ(error.fileName(), source.filename().string());
            return error.errorCase();
        }
        ADD_FAILURE() << "imported " << source;
        return ImportError::Case::unreadable;
    }

    // Makes the case's source and a fresh identifier for its import.
    fs::path prepare(const MediaCase& c);

    TemporaryFolder sources;
    TemporaryFolder library;
    Uuid id = Uuid::random();
    // The files here are written before their import starts, but for those that a test writes slowly.
    AudioImporter::Patience patience{.settle = std::chrono::milliseconds(50),
                                     .quiet = std::chrono::milliseconds(500),
                                     .limit = std::chrono::seconds(1),
                                     .stop = {}};
};

fs::path AudioImporterTest::prepare(const MediaCase& c) {
    c.make(sources.path() / c.made);
    const fs::path source = sources.path() / c.named;
    fs::rename(sources.path() / c.made, source);
    id = Uuid::random();
    return source;
}

TEST_F(AudioImporterTest, CopiesTheDirectFormatsByteForByte) {
    std::vector<MediaCase> cases{{"memo.wav", "memo.wav", tone("-r 48000 -c 2", 1.5), 1.5},
                                 {"memo.aiff", "Memo.AIFF", tone("-r 44100 -c 1", 2.0), 2.0},
                                 {"memo.caf", "memo.caf", tone("-r 16000 -c 1", 1.25), 1.25},
                                 {"memo.m4a", "Memo.M4A", sample({.seconds = 2.5}), 2.5}};
    if (MediaSamples::write(sources.path() / "probe.mp3", {})) {
        cases.push_back({"Standup.mp3", "Standup.MP3", sample({.seconds = 2.0}), 2.0});
    }
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.named);
        const fs::path source = prepare(c);

        const ImportedAudio imported = import(source);

        std::string extension = fs::path(c.named).extension().string();
        for (char& letter : extension) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        EXPECT_EQ(imported.audioPath, "Audio/" + id.string() + extension);
        EXPECT_NEAR(imported.duration, c.seconds, 0.05);
        EXPECT_EQ(contents(stored(extension)), contents(source));
    }
}

TEST_F(AudioImporterTest, ConvertsEverythingElseToM4aOfTheSameLength) {
    for (const MediaCase& c :
         {MediaCase{"talk.flac", "talk.flac", tone("-r 44100 -c 2", 2.0), 2.0},
          MediaCase{"talk.aifc", "Talk.AIFC", tone("-r 22050 -c 1", 1.5), 1.5},
          MediaCase{"talk.ogg", "talk.ogg", tone("-r 48000 -c 2", 2.0), 2.0},
          MediaCase{"call.mov", "Call.MOV", sample({.seconds = 2.0, .sampleRate = 48000, .channels = 2, .video = true}),
                    2.0},
          MediaCase{"call.mp4", "call.mp4", sample({.seconds = 3.0, .video = true}), 3.0},
          MediaCase{"voice.m4a", "clip.m4v", sample({.seconds = 1.5}), 1.5},
          // The picture goes on after the sound: the meeting is as long as its sound.
          MediaCase{"screen.mp4", "screen.mp4", sample({.seconds = 5.4, .video = true, .videoSeconds = 10.7}), 5.4}}) {
        SCOPED_TRACE(c.named);
        const fs::path source = prepare(c);

        const ImportedAudio imported = import(source);

        EXPECT_EQ(imported.audioPath, "Audio/" + id.string() + ".m4a");
        EXPECT_NEAR(imported.duration, c.seconds, 0.05);
        EXPECT_NEAR(decodedSeconds(stored(".m4a")), c.seconds, 0.05);
    }
}

TEST_F(AudioImporterTest, RefusesWhatIsNotMediaAndTouchesNothing) {
    std::ofstream(sources.path() / "notes.txt") << "Agenda";
    std::ofstream(sources.path() / "README") << "Agenda";
    EXPECT_EQ(failure(sources.path() / "notes.txt"), ImportError::Case::unsupported);
    EXPECT_EQ(failure(sources.path() / "README"), ImportError::Case::unsupported);
    EXPECT_FALSE(fs::exists(library.path() / "Audio"));
}

TEST_F(AudioImporterTest, FilesWithoutAudioHaveNoAudioTrack) {
    ASSERT_TRUE(MediaSamples::write(sources.path() / "silent.mp4", {.audio = false, .video = true}));
    std::ofstream(sources.path() / "empty.m4a");
    std::ofstream(sources.path() / "notes.mp3") << "Agenda: budget, hiring, launch.";
    std::ofstream(sources.path() / "notes.flac") << "Agenda: budget, hiring, launch.";
    for (const char* name : {"silent.mp4", "empty.m4a", "notes.mp3", "notes.flac", "missing.wav"}) {
        EXPECT_EQ(failure(sources.path() / name), ImportError::Case::noAudio) << name;
    }
    // Cut off before its index, which this writer puts at the end: a copy that stopped, not a file without
    // sound; so is one cut right after its sound, or inside the header of its sound's chunk.
    ASSERT_TRUE(MediaSamples::write(sources.path() / "cut.m4a", {.seconds = 3.0}));
    const std::string m4a = MediaBytes::read(sources.path() / "cut.m4a");
    sox("-r 16000 -c 1", sources.path() / "cut.wav", 3.0);
    const std::string wav = MediaBytes::read(sources.path() / "cut.wav");
    for (const auto& [name, bytes] :
         {std::pair{"cut.m4a", m4a.substr(0, m4a.size() / 2)},
          std::pair{"cut after its sound.m4a", m4a.substr(0, MediaBytes::endOfBox(m4a, "mdat"))},
          std::pair{"cut.wav", wav.substr(0, MediaBytes::find(wav, "data") + 6)}}) {
        MediaBytes::write(sources.path() / name, bytes);
        EXPECT_EQ(failure(sources.path() / name), ImportError::Case::incomplete) << name;
    }
}

// What editors and recorders leave in whole files (a tag after the sound, a chunk without the pad byte before
// it) is no sign of a copy under way: the file is imported as it is, without a wait.
TEST_F(AudioImporterTest, WholeFilesWithATagOrWithoutAPadByteAreImportedAsTheyAre) {
    patience.limit = std::chrono::seconds(60);
    struct Case {
        const char* name;
        std::string format;
        double seconds;
        void (*edit)(const fs::path&);
    };
    for (const Case& c :
         {Case{"tagged.wav", "-r 16000 -c 1", 3.0, MediaBytes::appendId3v1Tag},
          Case{"tagged.aiff", "-r 16000 -c 1", 3.0, MediaBytes::appendId3v1Tag},
          Case{"tagged.caf", "-r 16000 -c 1", 3.0, MediaBytes::appendId3v1Tag},
          Case{"unpadded.wav", "-r 8000 -c 1 -b 8", 1.000125, MediaBytes::appendChunkWithoutPadByte},
          Case{"unpadded.aiff", "-r 8000 -c 1 -b 8", 1.000125, MediaBytes::appendChunkWithoutPadByte}}) {
        SCOPED_TRACE(c.name);
        const fs::path source = sources.path() / c.name;
        sox(c.format, source, c.seconds);
        c.edit(source);
        id = Uuid::random();
        const auto started = std::chrono::steady_clock::now();

        const ImportedAudio imported = import(source);

        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "waited as for a copy";
        EXPECT_NEAR(imported.duration, c.seconds, 0.01);
        EXPECT_EQ(contents(stored(fs::path(c.name).extension().string())), contents(source));
    }
}

// Headers that claim far more than the file's sound (an m4a of 6 s that says it lasts ten hours): the meeting
// lasts as long as the sound, and so does its stored file, which says so.
TEST_F(AudioImporterTest, AFileThatClaimsFarMoreThanItsSoundLastsAsLongAsItsSound) {
    const fs::path source = sources.path() / "claims ten hours.m4a";
    ASSERT_TRUE(MediaSamples::write(source, {.seconds = 6}));
    MediaBytes::overstateLength(source, 36000);
    ASSERT_NEAR(platform::MediaProbe::probe(source).duration, 36000, 1);

    const ImportedAudio imported = import(source);

    EXPECT_EQ(imported.audioPath, "Audio/" + id.string() + ".m4a");
    EXPECT_NEAR(imported.duration, 6, 0.05);
    EXPECT_NEAR(platform::MediaProbe::probe(stored(".m4a")).duration, 6, 0.05);
    EXPECT_NEAR(decodedSeconds(stored(".m4a")), 6, 0.05);
}

TEST_F(AudioImporterTest, ARateThatAudioIsNotMadeAtIsUnreadableAndTouchesNothing) {
    for (const auto& file : testing::MediaFiles::oddRateWavs()) {
        const fs::path source = sources.path() / ("memo " + file.filename().string());
        fs::copy_file(file, source);
        EXPECT_EQ(failure(source), ImportError::Case::unreadable) << file;
    }
    EXPECT_FALSE(fs::exists(library.path() / "Audio"));
}

TEST_F(AudioImporterTest, NothingButARegularFileIsOpened) {
    const fs::path memo = sources.path() / "memo.wav";
    sox("-r 16000 -c 1", memo, 1.0);
    const fs::path fifo = sources.path() / "stream.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(sources.path() / "folder.m4a");
    fs::create_symlink(fifo, sources.path() / "link to stream.mp3");
    fs::create_symlink("/dev/zero", sources.path() / "zero.wav");
    fs::create_symlink(memo, sources.path() / "link to memo.wav");

    for (const char* name : {"stream.wav", "folder.m4a", "link to stream.mp3", "zero.wav"}) {
        // Opening the FIFO waits for a writer: on time-out one comes, so that the test ends.
        auto refused = std::async(std::launch::async, [&] { return failure(sources.path() / name); });
        if (refused.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            ADD_FAILURE() << name << " was opened";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(refused.get(), ImportError::Case::unsupported) << name;
    }
    EXPECT_EQ(import(sources.path() / "link to memo.wav").audioPath, "Audio/" + id.string() + ".wav");
    EXPECT_EQ(contents(stored(".wav")), contents(memo));
}

// A file cut short that says how long it is (a copy that stopped) is refused; one that says nothing of its
// length is imported with what it holds.
TEST_F(AudioImporterTest, ATruncatedFileIsRefusedWhenItSaysHowLongItIsAndElseImportedWithWhatItHolds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool saysHowLong;
    };
    for (const Case& c :
         {Case{"talk.flac", tone("-r 44100 -c 1", 4.0), true}, Case{"talk.wav", tone("-r 44100 -c 1", 4.0), true},
          Case{"talk.m4a", sample({.seconds = 4.0}), true},
          // Matroska declares the length of the whole segment only.
          Case{"talk.mka", sample({.seconds = 4.0}), true},
          Case{"browser recording.webm", sample({.seconds = 4.0, .sampleRate = 48000}), true},
          Case{"screen.mkv", sample({.seconds = 4.0, .video = true}), true},
          Case{"camera.mts", sample({.seconds = 4.0}), false}}) {
        SCOPED_TRACE(c.name);
        const fs::path cut = sources.path() / c.name;
        c.make(cut);
        fs::resize_file(cut, fs::file_size(cut) / 2);
        id = Uuid::random();
        if (c.saysHowLong) {
            EXPECT_EQ(failure(cut), ImportError::Case::incomplete);
            EXPECT_FALSE(fs::exists(stored(".m4a")) || fs::exists(stored(fs::path(c.name).extension().string())));
            continue;
        }
        const ImportedAudio imported = import(cut);
        const double seconds = decodedSeconds(stored(".m4a"));
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 3.0);
        EXPECT_GE(imported.duration, 0);
    }
}

// A file still being written (a slow copy, a download) is waited for: imported whole once it has stopped
// changing and holds what it declares, refused as incomplete when it still changes, or still falls short,
// after the wait. A stop ends the wait at once.
TEST_F(AudioImporterTest, AFileStillBeingWrittenIsWaitedForAndImportedWholeOrRefused) {
    patience.settle = std::chrono::milliseconds(300);
    patience.limit = std::chrono::seconds(60);
    const auto sourceFor = [&](const char* name) { return sources.path() / name; };
    {
        testing::GrowingWav growing(sourceFor("slow.wav"), 10);
        growing.write(2);
        growing.writeSlowly(1, std::chrono::milliseconds(50));
        id = Uuid::random();
        const ImportedAudio imported = import(growing.path());
        EXPECT_NEAR(imported.duration, 10, 0.01);
        EXPECT_EQ(fs::file_size(stored(".wav")), growing.completeSize());
    }
    {
        // Stalled part-way: it has stopped changing, but holds less than it says.
        testing::GrowingWav stalled(sourceFor("stalled.wav"), 10);
        stalled.write(4);
        patience.limit = std::chrono::seconds(1);
        id = Uuid::random();
        EXPECT_EQ(failure(stalled.path()), ImportError::Case::incomplete);
        EXPECT_FALSE(fs::exists(stored(".wav")));
        stalled.finish();
        EXPECT_NEAR(import(stalled.path()).duration, 10, 0.01);
    }
    {
        // Still growing when the wait is over, or when it is stopped.
        testing::GrowingWav endless(sourceFor("endless.wav"), 3600);
        endless.writeSlowly(0.1, std::chrono::milliseconds(20));
        patience.limit = std::chrono::seconds(1);
        id = Uuid::random();
        EXPECT_EQ(failure(endless.path()), ImportError::Case::incomplete);
        std::stop_source stop;
        patience.limit = std::chrono::seconds(600);
        patience.stop = stop.get_token();
        auto refused = std::async(std::launch::async, [&] { return failure(endless.path()); });
        stop.request_stop();
        ASSERT_EQ(refused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(refused.get(), ImportError::Case::incomplete);
        EXPECT_FALSE(fs::exists(stored(".wav")));
    }
}

TEST_F(AudioImporterTest, AConversionThatCannotBeWrittenIsUnreadable) {
    const fs::path source = sources.path() / "talk.flac";
    sox("-r 44100 -c 1", source, 1.0);
    fs::create_directories(stored(".m4a") / "in the way");

    EXPECT_EQ(failure(source), ImportError::Case::unreadable);
}

// The standard library's copy would say "filesystem error: cannot copy file: Input/output error" and
// leave its partial copy behind.
TEST_F(AudioImporterTest, AFullDiskIsToldInOurWordsAndLeavesNothing) {
    testing::SmallDisk disk(256 * 1024);
    QUORVEL_REQUIRE_SMALL_DISK(disk);
    sox("-r 48000 -c 2", sources.path() / "long.wav", 4.0);    // copied: 750 kB
    sox("-r 48000 -c 2", sources.path() / "long.flac", 40.0);  // converted: about 600 kB of m4a
    for (const char* name : {"long.wav", "long.flac"}) {
        SCOPED_TRACE(name);
        try {
            AudioImporter::importFile(sources.path() / name, Uuid::random(), disk.path());
            ADD_FAILURE() << "imported onto a full disk";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.errorCase(), ImportError::Case::noSpace);
            EXPECT_EQ(error.description(), "\u201C" + std::string(name) +
                                               "\u201D couldn't be added to the library: there's no space left on "
                                               "the disk.");
        }
        EXPECT_TRUE(fs::is_empty(disk.path() / "Audio"));
    }
}

TEST(ImportErrorTexts, AFileThatCannotBeStoredSaysWhy) {
    EXPECT_EQ(ImportError::notStored("Talk.wav", std::make_error_code(std::errc::permission_denied)).description(),
              "\u201CTalk.wav\u201D couldn't be added to the library (Permission denied).");
}

TEST_F(AudioImporterTest, ReplacesAFileAlreadyAtTheDestination) {
    const fs::path source = sources.path() / "memo.wav";
    sox("-r 16000 -c 1", source, 1.0);
    fs::create_directories(library.path() / "Audio");
    std::ofstream(stored(".wav")) << "an older copy";

    import(source);

    EXPECT_EQ(contents(stored(".wav")), contents(source));
}

TEST_F(AudioImporterTest, AnAudioFolderThatCannotBeMadeIsTheFileSystemsError) {
    const fs::path source = sources.path() / "memo.wav";
    sox("-r 16000 -c 1", source, 1.0);
    std::ofstream(library.path() / "Audio") << "a file where the folder should be";

    EXPECT_THROW(import(source), fs::filesystem_error);
}

// An MP3 without a length header whose bit rate changes part-way (5 s at 32 kbit/s, then 5 s at 192): its
// length worked out from its size at the first frames' rate would be 35 s; the meeting lasts its 10 s. So
// does a WAV whose data runs to its end, whatever count of samples it holds.
TEST_F(AudioImporterTest, AFileThatSaysNothingOfItsLengthLastsAsLongAsItsSound) {
    std::string joined;
    for (const int bitRate : {32000, 192000}) {
        const fs::path part = sources.path() / ("part " + std::to_string(bitRate) + ".mp3");
        if (!MediaSamples::write(part, {.seconds = 5, .lengthHeader = false, .bitRate = bitRate}))
            GTEST_SKIP() << "no MP3 encoder";
        std::string bytes = MediaBytes::read(part);
        // The second part's ID3 tag goes: its length is in seven bits a byte.
        if (!joined.empty() && bytes.compare(0, 3, "ID3") == 0) {
            std::size_t length = 10;
            for (int index = 6; index < 10; ++index)
                length += std::size_t(static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]) & 0x7F)
                          << (7 * (9 - index));
            bytes.erase(0, length);
        }
        joined += bytes;
    }
    const fs::path source = sources.path() / "memo.mp3";
    MediaBytes::write(source, joined);
    ASSERT_GT(platform::MediaProbe::probe(source).duration, 20);

    const ImportedAudio imported = import(source);

    EXPECT_NEAR(imported.duration, 10, 0.1);
    EXPECT_EQ(contents(stored(".mp3")), joined);

    // A WAV that a program wrote to a pipe, with a count of samples before its data, cut at six seconds of ten.
    const fs::path piped = sources.path() / "piped.wav";
    sox("-r 16000 -c 1", piped, 10);
    MediaBytes::declareUnknownLengths(piped);
    fs::resize_file(piped, fs::file_size(piped) * 3 / 5);
    id = Uuid::random();
    EXPECT_NEAR(import(piped).duration, 6, 0.1);
}

// Takes CAP_LEASE from the calling thread alone, so that the system can't say who writes a file of another
// user's, as on a network share.
bool dropLeaseCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
    data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// Where a file handed over was when its import began, and how the rest of it came.
struct HandOver {
    std::string name;
    std::string fileName;
    std::function<void(const fs::path&)> make;
    double seconds;
    // From the whole file's bytes and the file itself.
    std::function<testing::SlowCopy::Plan(const std::string&, const fs::path&)> plan;
    bool writerUnseen = false;  // the system can't say who has the file open (a network share)
};

// The writer pauses half-way for three times the settling time.
constexpr std::chrono::milliseconds handOverSettle{1000};
constexpr std::chrono::milliseconds writerPause{3000};

testing::SlowCopy::Plan pausedAtHalf(const std::string& bytes, bool closesBetweenPieces) {
    return {.pieceEnds = {bytes.size() / 2, bytes.size()},
            .pause = writerPause,
            .closesBetweenPieces = closesBetweenPieces};
}

auto heldOpenPausedAtHalf() {
    return [](const std::string& bytes, const fs::path&) { return pausedAtHalf(bytes, false); };
}
auto closedPausedAtHalf() {
    return [](const std::string& bytes, const fs::path&) { return pausedAtHalf(bytes, true); };
}
// Pieces that end between pages or frames, so that nothing in the file tells that more is to come.
auto inPiecesOf(int pieces, std::chrono::milliseconds pause, std::optional<std::chrono::seconds> stampedBehind) {
    return [=](const std::string& bytes, const fs::path& file) {
        const auto pages = MediaBytes::packetPositions(file);
        testing::SlowCopy::Plan plan{.pause = pause, .closesBetweenPieces = true, .stampedBehind = stampedBehind};
        for (int piece = 1; piece < pieces; ++piece)
            plan.pieceEnds.push_back(
                pages[pages.size() * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces)]);
        plan.pieceEnds.push_back(bytes.size());
        return plan;
    };
}

class AudioImporterHandOvers : public ::testing::TestWithParam<HandOver> {};

void PrintTo(const HandOver& c, std::ostream* out) { *out << c.name; }

// A file that says nothing of its length, handed over while it is written, is imported whole: it is waited
// for while its writer has it open, and where nobody can see its writer, or it stops part-way through a
// page or frame, until it has not changed for longer; a time stamp that lags ends no wait.
TEST_P(AudioImporterHandOvers, AFileHandedOverWhileItIsWrittenIsImportedWhole) {
    const HandOver& c = GetParam();
    if (c.writerUnseen && ::geteuid() != 0) GTEST_SKIP() << "hiding a file's writers needs root";
    TemporaryFolder made, sources, library;
    c.make(made.path() / c.fileName);
    const std::string bytes = MediaBytes::read(made.path() / c.fileName);
    const fs::path source = sources.path() / c.fileName;
    const Uuid id = Uuid::random();
    const AudioImporter::Patience patience{
        .settle = handOverSettle, .quiet = 2 * writerPause, .limit = std::chrono::seconds(60), .stop = {}};

    ImportedAudio imported;
    {
        testing::SlowCopy copy(bytes, source, c.plan(bytes, made.path() / c.fileName));
        if (c.writerUnseen) {
            ASSERT_EQ(::chown(source.c_str(), 65534, 65534), 0);
        }
        imported = std::async(std::launch::async, [&] {
                       if (c.writerUnseen) {
                           EXPECT_TRUE(dropLeaseCapability());
                           EXPECT_EQ(platform::FileActivity::isOpenForWriting(source), std::nullopt);
                       }
                       return AudioImporter::importFile(source, id, library.path(), patience);
                   }).get();
    }
    EXPECT_NEAR(imported.duration, c.seconds, 0.1);
    const fs::path stored = library.path() / imported.audioPath;
    if (stored.extension() == ".m4a") {
        EXPECT_NEAR(decodedSeconds(stored), c.seconds, 0.1);
    } else {
        EXPECT_EQ(contents(stored), bytes);
    }
}

std::function<void(const fs::path&)> pipedWav(double seconds) {
    return [=](const fs::path& path) {
        sox("-r 16000 -c 1", path, seconds);
        MediaBytes::declareUnknownLengths(path);
    };
}

INSTANTIATE_TEST_SUITE_P(
    , AudioImporterHandOvers,
    ::testing::Values(HandOver{"opusHeldOpen", "voice note.opus", sample({.seconds = 20, .sampleRate = 48000}), 20,
                               heldOpenPausedAtHalf()},
                      HandOver{"mp3HeldOpen", "memo.mp3", sample({.seconds = 10, .lengthHeader = false}), 10,
                               heldOpenPausedAtHalf()},
                      HandOver{"wavFromAPipeHeldOpen", "memo.wav", pipedWav(10), 10, heldOpenPausedAtHalf()},
                      HandOver{"opusClosedInsideAPage", "voice note.opus", sample({.seconds = 20, .sampleRate = 48000}),
                               20, closedPausedAtHalf()},
                      HandOver{"mp3ClosedInsideAFrame", "memo.mp3", sample({.seconds = 10, .lengthHeader = false}), 10,
                               closedPausedAtHalf()},
                      HandOver{"opusOnAShare", "voice note.opus", sample({.seconds = 20, .sampleRate = 48000}), 20,
                               inPiecesOf(2, writerPause, std::nullopt), true},
                      HandOver{"mp3StampedAMinuteBehind", "memo.mp3", sample({.seconds = 60, .lengthHeader = false}),
                               60, inPiecesOf(8, std::chrono::milliseconds(400), std::chrono::seconds(60))}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
