// Loading the Debian word lists, and tagging a meeting-sized transcript.
#include <benchmark/benchmark.h>

#include <string>

#include "Platform/language/Lexicon.hpp"
#include "Platform/language/NameTagger.hpp"
#include "Platform/language/SentenceTokenizer.hpp"
#include "Platform/language/WordClassTagger.hpp"

namespace {

using namespace quorvel::platform;

// About the text of a one-hour meeting (9,000 words) repeated to the size asked for.
std::string transcript(std::size_t bytes) {
    const std::string lines[] = {"Okay, so the budget review is on Friday and Sarah will send the deck. ",
                                 "Can you send me the notes, Tom? I think the new pricing model looks good. ",
                                 "Action items: Bob will update the roadmap before the team meeting next week. ",
                                 "We need to finalize the budget, and honestly the timeline is still unclear to me. "};
    std::string text;
    // Whole lines are added until the size is reached, so the text can run past `bytes` by less
    // than one line and does not end in the middle of a sentence.
    for (std::size_t i = 0; text.size() < bytes; ++i) text += lines[i % 4];
    return text;
}

void BM_LoadLexicon(benchmark::State& state) {
    // Nothing is loaded beforehand, as the load itself is measured: each round builds a new
    // lexicon from the files.
    for (auto _ : state) benchmark::DoNotOptimize(Lexicon::load("/usr/share"));
}
BENCHMARK(BM_LoadLexicon)->Unit(benchmark::kMillisecond);

void BM_SentenceRanges(benchmark::State& state) {
    const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SentenceTokenizer::standard().sentenceRanges(text));
    // Counts the real length of the text, not the argument it may slightly exceed, so that the
    // bytes per second are exact.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The larger text is about 18 times the smaller. Linear work shows the same bytes per second for
// both; a drop at the larger size means that the cost grows faster than the text.
BENCHMARK(BM_SentenceRanges)->Arg(55'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_NameTokens(benchmark::State& state) {
    const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
    // The shared tagger is used once before timing, so that what its first use costs does not fall
    // on the first round.
    NameTagger::standard().nameTokens("warm up");
    for (auto _ : state) benchmark::DoNotOptimize(NameTagger::standard().nameTokens(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NameTokens)->Arg(55'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_WordClassTokens(benchmark::State& state) {
    const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
    WordClassTagger::standard().wordClassTokens("warm up");
    for (auto _ : state) benchmark::DoNotOptimize(WordClassTagger::standard().wordClassTokens(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WordClassTokens)->Arg(55'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_IsVerbAtTaskStart(benchmark::State& state) {
    WordClassTagger::standard().wordClassTokens("warm up");
    // Offset 7 is the s of "send": "I", a blank, "will" and another blank take up 0 to 6.
    // Rewording the sentence means counting the offset again.
    for (auto _ : state)
        benchmark::DoNotOptimize(WordClassTagger::standard().isVerbAt("I will send the deck to finance", 7));
}
BENCHMARK(BM_IsVerbAtTaskStart)->Unit(benchmark::kMicrosecond);

}  // namespace
