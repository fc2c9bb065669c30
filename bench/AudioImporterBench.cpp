/*
 * Compares importing an hour of audio as FLAC, which is converted, and as m4a, which is copied,
 * with a bare file copy of the same m4a. The sources are made on first use and kept in the build
 * folder, while whatever a round writes is deleted with the clock stopped, so each round starts
 * without the previous one's output.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/media/AudioConverter.hpp"
#include "Quorvel/capture/AudioImporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// One hour of 44.1 kHz stereo, made once into the build folder: FLAC (converted on import) and,
// from it, m4a (copied on import).
fs::path oneHour(const std::string& extension) {
    const fs::path folder = fs::path(QUORVEL_BINARY_DIR) / "benchmedia";
    fs::create_directories(folder);
    const fs::path flac = folder / "one-hour.flac";
    if (!fs::exists(flac)) {
        // The two sines go to one channel each, which makes the stereo channels differ. Error
        // output is discarded, so a missing sox shows only as the abort below.
        const std::string command = "sox -n -r 44100 -c 2 '" + flac.string() +
                                    "' synth 3600 sine 220 sine 330 tremolo 3 80 vol 0.4 2>/dev/null";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    const fs::path m4a = folder / "one-hour.m4a";
    if (extension == "m4a" && !fs::exists(m4a)) platform::AudioConverter::convertToM4a(flac, m4a);
    return extension == "m4a" ? m4a : flac;
}

void importOneHour(benchmark::State& state, const std::string& extension) {
    const fs::path source = oneHour(extension);
    const fs::path library = fs::path(QUORVEL_BINARY_DIR) / "benchmedia" / "library";
    for (auto _ : state) {
        const Uuid id = Uuid::random();
        benchmark::DoNotOptimize(AudioImporter::importFile(source, id, library));
        state.PauseTiming();
        fs::remove_all(library);
        state.ResumeTiming();
    }
    // Throughput is counted in bytes of the source file, which for FLAC means compressed bytes
    // rather than decoded samples.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(source)));
    state.SetLabel("1 h, 44.1 kHz stereo " + extension);
}
BENCHMARK_CAPTURE(importOneHour, flac, std::string("flac"))->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(importOneHour, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond);

// The same m4a copied by the file system alone: what "disk speed" is on this machine.
void plainCopyOfOneHour(benchmark::State& state) {
    const fs::path source = oneHour("m4a");
    const fs::path copy = fs::path(QUORVEL_BINARY_DIR) / "benchmedia" / "copy.m4a";
    for (auto _ : state) {
        // Overwriting matters only for a copy left by an interrupted run, since each round removes
        // its own.
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(source)));
}
BENCHMARK(plainCopyOfOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
