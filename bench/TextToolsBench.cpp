// Speed of the word and term functions over a large transcript.
#include <string>

#include <benchmark/benchmark.h>

#include "QuorvelKit/text/TextTools.hpp"

namespace {

// About 1 MB of meeting talk with punctuation, contractions and a few non-ASCII names.
std::string megabyteOfTranscript() {
    const std::string lines[] = {
        "Okay, so let's get started with the budget review for the third quarter. ",
        "Sarah, can you walk us through the numbers? I think we're about 12% over. ",
        "Yeah, the marketing spend went up because of the launch event in München. ",
        "We’ll need to finalize the vendor contracts by Friday, and José will send the deck. ",
        "Um, I don't know if that's realistic — the legal team hasn't reviewed it yet. ",
        "Let's decide to move the deadline to next Tuesday and revisit the hiring plan. ",
    };
    std::string text;
    // Stops at the first whole line that brings the text to 1,000,000 bytes or more, so it
    // overshoots by less than one line. The 6 must match the number of entries in lines: a larger
    // value would read past the array, a smaller one would leave lines out.
    for (std::size_t i = 0; text.size() < 1'000'000; ++i) text += lines[i % 6];
    return text;
}

void termsOfOneMegabyte(benchmark::State& state) {
    // Built before the loop, so the cost of making the text stays out of the measured time.
    const std::string text = megabyteOfTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::TextTools::terms(text));
    // Total bytes over all iterations, from which the library derives a throughput beside the time
    // per pass. Accented letters and curly quotes count as several bytes each.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(termsOfOneMegabyte)->Unit(benchmark::kMillisecond);

void wordsOfOneMegabyte(benchmark::State& state) {
    const std::string text = megabyteOfTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::TextTools::words(text));
}
BENCHMARK(wordsOfOneMegabyte)->Unit(benchmark::kMillisecond);

void sentencesOfOneMegabyte(benchmark::State& state) {
    const std::string text = megabyteOfTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::TextTools::sentences(text));
}
BENCHMARK(sentencesOfOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
