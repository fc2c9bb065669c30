/*
 * Times the on-device insights, the summary and the topics over made-up meetings. Most transcripts
 * are composed from the system word list by a generator with a fixed seed, so the same word list
 * gives the same meeting on each run; the last benchmark repeats stock sentences instead. Each
 * benchmark builds its transcript, makes one untimed call so that first-use costs stay out of the
 * figures, and then times repeated calls on the same input.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "QuorvelKit/text/ExtractiveSummarizer.hpp"
#include "QuorvelKit/text/LocalInsightsGenerator.hpp"
#include "bench/MeetingTalk.hpp"

namespace quorvel {
namespace {

// Lower-case words of the installed English word list, as the vocabulary of a made-up meeting.
const std::vector<std::string>& vocabulary() {
    // Filled on the first call and kept for the process, so the file is read once however many
    // meetings are composed.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> result;
        std::ifstream file("/usr/share/dict/words");
        for (std::string word; std::getline(file, word) && result.size() < 60000;) {
            // Testing the first letter drops capitalised names, and the apostrophe test drops
            // possessives. Words under four letters go too, as the glue words already supply the
            // short ones.
            if (word.size() >= 4 && word.find('\'') == std::string::npos && word[0] >= 'a' && word[0] <= 'z') {
                result.push_back(word);
            }
        }
        return result;
    }();
    return words;
}

// A meeting of `lineCount` lines by four speakers, 4 s apart: each line two sentences of
// everyday glue words around content words drawn with a skew towards a few hundred common ones,
// plus the commitments and decisions the extractors look for now and then.
MeetingTranscript meeting(std::size_t lineCount) {
    const auto& words = vocabulary();
    const std::vector<std::string> glue{"the", "we", "should", "and", "then", "a", "for", "with", "our", "is"};
    const std::vector<std::string> extras{"I'll send the updated deck to finance by Friday.",
                                          "We decided to move the launch to the second week of April.",
                                          "Sarah, can you review the onboarding flow before the next release?",
                                          "Um, yeah, okay."};
    const std::vector<std::pair<std::string, std::string>> speakers{
        {"S1", "Sam"}, {"S2", "Sarah"}, {"S3", "Tom"}, {"S4", "Priya"}};
    // A xorshift generator: the state must not be zero, since shifts and exclusive-ors of zero
    // give zero forever. Changing the seed or the order of the draws below changes the whole
    // meeting, and new timings no longer compare with old ones.
    std::uint64_t state = 88172645463325252ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    MeetingTranscript transcript{"Quarterly planning", Date(1'741'791'600), 4.0 * static_cast<double>(lineCount), {}};
    for (std::size_t i = 0; i < lineCount; ++i) {
        std::string text;
        for (int sentence = 0; sentence < 2; ++sentence) {
            // Between 6 and 14 words a sentence.
            const std::size_t length = 6 + next() % 9;
            for (std::size_t w = 0; w < length; ++w) {
                const double u = static_cast<double>(next() % 1000000) / 1000000.0;
                // Even positions take glue, odd ones content. Cubing u, which lies in 0 to 1,
                // crowds the draws towards the front of the list: u = 0.2 gives index 40, 0.5
                // gives 625 and 0.9 gives 3645. The index stays below 5000, so later words of the
                // vocabulary are not drawn.
                const auto& word = w % 2 == 0 ? glue[next() % glue.size()]
                                              : words[static_cast<std::size_t>(u * u * u * 5000) % words.size()];
                const std::size_t wordStart = text.size();
                text += word;
                // Position 0 is even and so a glue word, which starts with a lower-case ASCII
                // letter; the arithmetic relies on that.
                if (w == 0) text[wordStart] = static_cast<char>(text[wordStart] - 'a' + 'A');
                text += w + 1 == length ? ". " : " ";
            }
        }
        if (i % 7 == 0) text += extras[(i / 7) % extras.size()];
        const auto& [key, name] = speakers[i % speakers.size()];
        const double start = 4.0 * static_cast<double>(i);
        transcript.lines.push_back({start, start + 3.5, key, name, text, {}});
    }
    return transcript;
}

void onDeviceInsightsOfATwoHourMeeting(benchmark::State& state) {
    const auto transcript = meeting(1800);
    const LocalInsightsGenerator generator{};
    generator.generate(transcript);  // loads the word lists and taggers once
    for (auto _ : state) benchmark::DoNotOptimize(generator.generate(transcript));
}
BENCHMARK(onDeviceInsightsOfATwoHourMeeting)->Unit(benchmark::kMillisecond);

void summaryByMeetingLength(benchmark::State& state) {
    const auto transcript = meeting(static_cast<std::size_t>(state.range(0)));
    const ExtractiveSummarizer summarizer{};
    summarizer.summarize(transcript, {}, {});
    for (auto _ : state) benchmark::DoNotOptimize(summarizer.summarize(transcript, {}, {}));
    // Complexity() below fits its growth curve to this line count; the counts double from 450 to
    // 7200, so linear work would double in time at each step.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(summaryByMeetingLength)
    ->Arg(450)
    ->Arg(900)
    ->Arg(1800)
    ->Arg(3600)
    ->Arg(7200)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void topicsOfATwoHourMeeting(benchmark::State& state) {
    const auto transcript = meeting(1800);
    ExtractiveSummarizer::topics(transcript, 5);
    for (auto _ : state) benchmark::DoNotOptimize(ExtractiveSummarizer::topics(transcript, 5));
}
BENCHMARK(topicsOfATwoHourMeeting)->Unit(benchmark::kMillisecond);

// Ten sentences said over and over: every candidate shares its terms with a tenth of the others,
// the densest similarity graph a real meeting comes near.
void summaryOfARepetitiveTwoHourMeeting(benchmark::State& state) {
    const auto& texts = bench::meetingTalk();
    MeetingTranscript transcript{"Quarterly planning", Date(1'741'791'600), 7200, {}};
    for (std::size_t i = 0; i < 1800; ++i) {
        transcript.lines.push_back({4.0 * static_cast<double>(i),
                                    4.0 * static_cast<double>(i) + 3.5,
                                    "S1",
                                    "Sam",
                                    texts[(i * 7) % texts.size()],
                                    {}});
    }
    // The whole generator runs here, on as many lines as in onDeviceInsightsOfATwoHourMeeting, so
    // the two times show what repetition costs.
    const LocalInsightsGenerator generator{};
    generator.generate(transcript);
    for (auto _ : state) benchmark::DoNotOptimize(generator.generate(transcript));
}
BENCHMARK(summaryOfARepetitiveTwoHourMeeting)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
