/*
 * Times decoding a ten-minute stereo recording to mono samples, from FLAC and from WAV. Each
 * benchmark fetches its file before the timed loop; sox writes it to the temporary folder on first
 * use and later runs reuse it.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/media/AudioLoader.hpp"

namespace {

using quorvel::platform::AudioLoader::loadMonoSamples;

// Ten minutes of 44.1 kHz stereo, made once with sox, as FLAC (a typical imported file) and WAV.
std::filesystem::path recording(const std::string& extension) {
    const auto path = std::filesystem::temp_directory_path() / ("quorvel-bench-ten-minutes." + extension);
    if (!std::filesystem::exists(path)) {
        // sox takes the output format from the file's extension, so one command serves both.
        const std::string command =
            "sox -n -r 44100 -c 2 '" + path.string() + "' synth 600 sine 220 sine 330 tremolo 3 80 vol 0.4 2>/dev/null";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return path;
}

void decodeTenMinutes(benchmark::State& state, const std::string& extension) {
    const auto path = recording(extension);
    for (auto _ : state) benchmark::DoNotOptimize(loadMonoSamples(path));
    state.SetLabel("10 min, 44.1 kHz stereo " + extension);
}
BENCHMARK_CAPTURE(decodeTenMinutes, flac, std::string("flac"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeTenMinutes, wav, std::string("wav"))->Unit(benchmark::kMillisecond);

}  // namespace
