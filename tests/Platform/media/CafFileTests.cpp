/*
 * Checks the mono 16-bit CAF files that CafWriter makes from float samples and that CafReader and
 * AudioLoader read back. The writer's file has to be readable at every stage: while still open,
 * after a close, with half a sample at its end, and after the disk refused to take more. Failures
 * have to surface as MediaError, from a write when the file can't grow and from close() when a
 * background flush failed earlier. readAll() is the shared way back from a file to samples.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/CafReader.hpp"
#include "Platform/media/CafWriter.hpp"
#include "Platform/media/MediaError.hpp"
#include "support/SlowDisk.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using testing::SlowDisk;
using testing::TemporaryFolder;

// Reads a whole file and checks that the reader then stays at its end. The buffer has room for 10
// samples more than frameCount() announces, so a reader that delivers more than it declared is
// noticed; resize() then trims it to what was really read.
std::vector<float> readAll(const std::filesystem::path& path) {
    CafReader reader(path);
    std::vector<float> samples(std::size_t(reader.frameCount()) + 10);
    samples.resize(reader.read(samples.data(), samples.size()));
    EXPECT_EQ(reader.read(samples.data(), 1), 0u);
    return samples;
}

// One step is 1/32768. 1.4 steps round to 1, 1.6 to 2 and -1.6 to -2; 1.0 would be 32768 and is
// clamped to 32767, while -1.0 fits exactly as -32768. NaN becomes 0 and still counts as a frame.
TEST(CafFile, SamplesRoundToNearestAndClamp) {
    TemporaryFolder folder;
    const auto path = folder.path() / "a.caf";
    const std::vector<float> input = {0.0f,         1.0f,          -1.0f,
                                      2.0f,         -2.0f,         1.4f / 32768,
                                      1.6f / 32768, -1.6f / 32768, std::numeric_limits<float>::quiet_NaN()};
    {
        // The inner scope destroys the writer, so the file is finished before it is read.
        CafWriter writer(path, 44100);
        writer.write(input.data(), input.size());
        EXPECT_EQ(writer.framesWritten(), 9);
    }
    CafReader reader(path);
    EXPECT_EQ(reader.sampleRate(), 44100);
    const auto samples = readAll(path);
    const std::vector<int> expected = {0, 32767, -32768, 32767, -32768, 1, 2, -2, 0};
    ASSERT_EQ(samples.size(), expected.size());
    // Scaling by a power of two is exact in float, so the stored integers can be compared without
    // a tolerance.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(samples[i] * 32768, float(expected[i])) << i;
}

TEST(CafFile, OtherReadersTakeTheClosedAndTheUnfinishedFile) {
    TemporaryFolder folder;
    const auto path = folder.path() / "tone.caf";
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(double(i) * 0.1));
    CafWriter writer(path, 16000);
    writer.write(tone.data(), tone.size());
    // Still open: the data chunk's size is −1, as a killed writer leaves it.
    EXPECT_EQ(AudioLoader::loadMonoSamples(path).size(), tone.size());
    // Both readers must find all 32000 samples before close(), so a write may not hold samples
    // back in memory.
    EXPECT_EQ(readAll(path).size(), tone.size());
    writer.close();
    EXPECT_EQ(AudioLoader::loadMonoSamples(path).size(), tone.size());
    const auto samples = readAll(path);
    ASSERT_EQ(samples.size(), tone.size());
    // Rounding moves a sample by half a step at most; one whole step is allowed.
    EXPECT_NEAR(samples[100], tone[100], 1.0 / 32768);
}

TEST(CafFile, AHalfSampleAtTheEndOfAnUnfinishedFileIsIgnored) {
    TemporaryFolder folder;
    const auto path = folder.path() / "cut.caf";
    CafWriter writer(path, 48000);
    const std::vector<float> samples(100, 0.25f);
    writer.write(samples.data(), samples.size());
    // The writer is still open, so the length has to come from the file's size: 201 bytes of sound
    // are 100 samples and one byte over.
    std::ofstream(path, std::ios::binary | std::ios::app).put('\x7f');
    EXPECT_EQ(readAll(path).size(), 100u);
}

TEST(CafFile, OtherFilesAreRefused) {
    TemporaryFolder folder;
    const auto path = folder.path() / "x.caf";
    // The first four letters are those of a real CAF file, so the reader must look beyond them to
    // refuse it.
    std::ofstream(path) << "caff but not really";
    EXPECT_THROW(CafReader{path}, MediaError);
    EXPECT_THROW(CafReader{folder.path() / "missing.caf"}, MediaError);
    // The writer doesn't create missing parent folders.
    EXPECT_THROW(CafWriter(folder.path() / "no" / "such.caf", 48000), MediaError);
}

// In a child whose files may not grow beyond `limit` bytes: writes until the file is full and
// reports through its exit status how many frames the writer says it holds (in thousands).
TEST(CafFile, AFileThatCannotGrowFailsClearlyAndKeepsItsFrames) {
    TemporaryFolder folder;
    const auto path = folder.path() / "full.caf";
    // The size limit holds for a whole process, so it is set in a child and leaves the other tests
    // alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process; ignored, it lets the write fail with an error
        // code that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100001, 100001};
        setrlimit(RLIMIT_FSIZE, &limit);
        CafWriter writer(path, 48000);
        // A block takes 2002 bytes, so the limit is hit in the middle of a write and not between
        // two.
        const std::vector<float> block(1001, 0.5f);
        try {
            for (;;) writer.write(block.data(), block.size());
        } catch (const MediaError& error) {
            const bool clear = std::string(error.what()).find("cannot write the audio file (File too large)") == 0;
            // _exit skips the writer's destructor and GoogleTest's own reporting in the child, so
            // the file stays as the failed write left it. An exit status holds only 0 to 255,
            // hence the thousands: 49966 frames give 49, and 255 is kept for a wrong message.
            _exit(clear ? int(writer.framesWritten() / 1000) : 255);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "unclear error";
    // 100001 bytes hold the 68-byte header and 49966 whole samples; the odd byte was cut off.
    const auto samples = readAll(path);
    EXPECT_EQ(samples.size(), 49966u);
    EXPECT_EQ(WEXITSTATUS(status), 49);
    // The limit leaves 100001 - 68 = 99933 bytes for sound, which is 49966 samples and one byte;
    // the file ends at 100000 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 68u + 2 * 49966);
    EXPECT_EQ(samples.back(), 0.5f);
}

// Frames the disk lost after the last write, in its last flush, make the close fail as a failed write
// does; the file is closed and whole all the same.
TEST(CafFile, AFlushThatFailedAfterTheLastWriteFailsTheClose) {
    TemporaryFolder folder;
    const auto path = folder.path() / "lost.caf";
    CafWriter writer(path, 16000);
    const std::vector<float> block(1600, 0.25f);
    writer.write(block.data(), block.size());
    {
        // Lives only until the end of this block. The disk works again when close() is called, so
        // the error reported there must have been remembered from the flush.
        SlowDisk failing(std::chrono::milliseconds(0), EIO);
        // The flusher runs on its own timer, so the test polls, and gives up after five intervals.
        const auto deadline = std::chrono::steady_clock::now() + FileFlusher::defaultInterval * 5;
        // A second flush begun: the first has failed.
        while (failing.syncs() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(failing.syncs(), 2) << "the flusher flushed";
    }
    try {
        writer.close();
        FAIL() << "the close reported no loss";
    } catch (const MediaError& error) {
        EXPECT_STREQ(error.what(), "cannot write the audio file (Input/output error)");
    }
    EXPECT_EQ(readAll(path).size(), block.size());
}

}  // namespace
}  // namespace quorvel::platform
