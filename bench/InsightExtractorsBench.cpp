/*
 * Times how commitments, decisions and a due date are pulled out of text. Both extractor
 * benchmarks build the same 1,800-line transcript before their timed loop, while the due date
 * benchmark parses one fixed sentence. The reference date is a constant, so relative dates are not
 * read against the day of the run.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QuorvelKit/text/ActionItemExtractor.hpp"
#include "QuorvelKit/text/DecisionExtractor.hpp"
#include "bench/MeetingTalk.hpp"

namespace quorvel {
namespace {

// A two-hour meeting: 1,800 lines of four speakers, with commitments, requests and decisions mixed
// into ordinary talk.
MeetingTranscript twoHourMeeting() {
    const auto& texts = bench::meetingTalk();
    const std::vector<std::pair<std::string, std::string>> speakers = {
        {"S1", "Sam"}, {"S2", "Sarah"}, {"S3", "Tom"}, {"S4", "Priya"}};
    MeetingTranscript transcript{"Quarterly planning", Date(1'741'791'600), 7200, {}};
    for (int i = 0; i < 1800; ++i) {
        const auto& [key, name] = speakers[static_cast<std::size_t>(i) % speakers.size()];
        const double start = i * 4.0;
        // Line i starts at 4i seconds and leaves half a second of pause: the last, 1799, runs from
        // 7196 to 7199.5, just inside the duration of 7200 given above.
        transcript.lines.push_back(
            TranscriptLine{start, start + 3.5, key, name, texts[static_cast<std::size_t>(i * 7) % texts.size()], {}});
    }
    return transcript;
}

void actionItemsOfATwoHourMeeting(benchmark::State& state) {
    const auto transcript = twoHourMeeting();
    const ActionItemExtractor extractor{};
    extractor.extract(transcript);  // loads the word lists once
    for (auto _ : state) benchmark::DoNotOptimize(extractor.extract(transcript));
}
BENCHMARK(actionItemsOfATwoHourMeeting)->Unit(benchmark::kMillisecond);

void decisionsOfATwoHourMeeting(benchmark::State& state) {
    const auto transcript = twoHourMeeting();
    for (auto _ : state) benchmark::DoNotOptimize(DecisionExtractor::extract(transcript));
}
BENCHMARK(decisionsOfATwoHourMeeting)->Unit(benchmark::kMillisecond);

void dueDateOfOneTask(benchmark::State& state) {
    // Made outside the loop, so that only parsing is timed.
    const DueDateParser parser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            parser.parse("send the updated deck to finance by the twenty-first of June", Date(1'741'791'600)));
    }
}
BENCHMARK(dueDateOfOneTask)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
