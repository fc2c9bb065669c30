// Speed of the library's two hot paths: saving a long transcript and keyword search over a large
// library. Both run on a real file in a temporary folder, as on a user's machine.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuorvelKit/library/MeetingStore.hpp"

namespace {

using namespace quorvel;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Talk drawn from the installed English word list with Zipf-like word frequencies.
class TalkGenerator {
public:
    TalkGenerator() {
        std::ifstream list("/usr/share/dict/words");
        std::string word;
        while (std::getline(list, word) && vocabulary_.size() < 20'000) {
            if (word.size() >= 3 && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
                vocabulary_.push_back(word);
            }
        }
        if (vocabulary_.size() < 1000) throw std::runtime_error("the English word list is missing");
        std::shuffle(vocabulary_.begin(), vocabulary_.end(), random_);
        std::vector<double> weights;
        for (std::size_t rank = 1; rank <= vocabulary_.size(); ++rank) weights.push_back(1.0 / double(rank));
        ranks_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    // The word of a given frequency rank (0 is the most frequent).
    const std::string& wordOfRank(std::size_t rank) const { return vocabulary_.at(rank); }

    SegmentDraft segment(double start, int words) {
        std::string speaker = "S";
        speaker += std::to_string(1 + random_() % 4);
        SegmentDraft draft{start, start + 4, speaker, "", {}};
        for (int i = 0; i < words; ++i) {
            const std::string& word = vocabulary_[ranks_(random_)];
            const double at = start + 4.0 * i / words;
            if (i > 0) draft.text += ' ';
            draft.text += word;
            draft.words.push_back(Word{word, at, at + 0.2});
        }
        return draft;
    }

    std::vector<SegmentDraft> transcript(int segments) {
        std::vector<SegmentDraft> drafts;
        for (int i = 0; i < segments; ++i) drafts.push_back(segment(4.0 * i, 10 + int(random_() % 10)));
        return drafts;
    }

private:
    std::mt19937 random_{42};
    std::vector<std::string> vocabulary_;
    std::discrete_distribution<std::size_t> ranks_;
};

Meeting meetingAt(double date) {
    return Meeting{Uuid::random(),
                   "Meeting",
                   Date(date),
                   3600,
                   MeetingSource::recorded,
                   "Audio/x.m4a",
                   std::nullopt,
                   ProcessingStatus::ready,
                   1,
                   std::nullopt,
                   std::nullopt,
                   {},
                   {},
                   std::nullopt,
                   std::nullopt,
                   "en",
                   Date(date),
                   Date(date)};
}

// A one-hour meeting: 900 segments of 10 to 19 timed words, saved for a new meeting as the
// processing pipeline does.
void saveOneHourTranscript(benchmark::State& state) {
    TemporaryFolder folder;
    MeetingStore store(folder.file("Library.sqlite"));
    TalkGenerator talk;
    const auto drafts = talk.transcript(900);
    for (auto _ : state) {
        state.PauseTiming();
        const Meeting meeting = meetingAt(1'700'000'000);
        store.insert(meeting);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.saveTranscript(meeting.id, drafts, {}));
    }
}
BENCHMARK(saveOneHourTranscript)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same transcript saved again over the previous one, as after transcribing a meeting anew.
void replaceOneHourTranscript(benchmark::State& state) {
    TemporaryFolder folder;
    MeetingStore store(folder.file("Library.sqlite"));
    TalkGenerator talk;
    const auto drafts = talk.transcript(900);
    const Meeting meeting = meetingAt(1'700'000'000);
    store.insert(meeting);
    for (auto _ : state) benchmark::DoNotOptimize(store.saveTranscript(meeting.id, drafts, {}));
}
BENCHMARK(replaceOneHourTranscript)->Unit(benchmark::kMillisecond)->MinTime(2);

// A library of 1,000 meetings of 600 segments each; the term is of middling frequency.
void keywordSearchLargeLibrary(benchmark::State& state) {
    TemporaryFolder folder;
    MeetingStore store(folder.file("Library.sqlite"));
    TalkGenerator talk;
    for (int m = 0; m < 1000; ++m) {
        const Meeting meeting = meetingAt(1'600'000'000 + 3600.0 * m);
        store.insert(meeting);
        store.saveTranscript(meeting.id, talk.transcript(600), {});
    }
    const std::string term = talk.wordOfRank(static_cast<std::size_t>(state.range(0)));
    const auto matching = store.keywordSearch(term, 1'000'000).size();
    for (auto _ : state) benchmark::DoNotOptimize(store.keywordSearch(term, 200));
    state.counters["matchingSegments"] = static_cast<double>(matching);
}
BENCHMARK(keywordSearchLargeLibrary)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
