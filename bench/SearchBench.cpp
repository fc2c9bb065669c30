#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MeetingTalk.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/VectorPackFile.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {
namespace {

constexpr int segmentsPerMeeting = 400;
constexpr double segmentSeconds = 6;  // 400 segments make a 40-minute meeting
constexpr double firstMeetingDate = 1.6e9;
constexpr double day = 86400;

// The words of ordinary meeting talk first, then plain words of the system dictionary, drawn with
// falling frequency so that a few words are in every meeting and most are rare, as in real talk.
class Talk {
public:
    Talk() {
        for (const auto& line : bench::meetingTalk()) {
            std::string word;
            for (const char c : line + " ") {
                if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
                    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                } else if (!word.empty()) {
                    words_.push_back(std::exchange(word, {}));
                }
            }
        }
        std::ifstream file("/usr/share/dict/words");
        std::string word;
        while (std::getline(file, word) && words_.size() < 20000) {
            if (word.size() >= 3 && word.find('\'') == std::string::npos && std::islower(word[0])) {
                words_.push_back(word);
            }
        }
        std::vector<double> weights;
        for (std::size_t rank = 0; rank < words_.size(); ++rank) {
            weights.push_back(1.0 / static_cast<double>(rank + 10));
        }
        pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    const std::string& word(std::size_t rank) const { return words_[rank]; }

    std::string sentence(std::mt19937& random) {
        const int count = std::uniform_int_distribution<int>(10, 18)(random);
        std::string text;
        for (int i = 0; i < count; ++i) {
            std::string next = words_[pick_(random)];
            if (i == 0) {
                next[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(next[0])));
            }
            text += (i == 0 ? "" : " ") + next;
        }
        return text + ".";
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> pick_;
};

Talk& talk() {
    static Talk instance;
    return instance;
}

// Words timed evenly over the segment, as the recognizer stores them.
std::vector<Word> timedWords(const std::string& text, double start, double end) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (c == ' ') {
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word += c;
        }
    }
    std::vector<Word> timed;
    const double step = (end - start) / static_cast<double>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        timed.push_back({words[i], start + step * static_cast<double>(i), start + step * static_cast<double>(i + 1)});
    }
    return timed;
}

// One meeting in twenty comes from the iPhone, the others are recorded or imported by turns.
MeetingSource sourceOf(int meeting) {
    if (meeting % 20 == 0) return MeetingSource::iphone;
    return meeting % 2 == 0 ? MeetingSource::recorded : MeetingSource::imported;
}

// The `number`-th meeting stored took place on day `dayNumber`.
Meeting saveMeeting(MeetingStore& store, std::mt19937& random, int number, int dayNumber, int segments) {
    Meeting meeting{};
    meeting.id = Uuid::random();
    meeting.title = "Meeting " + std::to_string(number) + " " + talk().sentence(random).substr(0, 24);
    meeting.date = Date(firstMeetingDate + dayNumber * day);
    meeting.duration = segments * segmentSeconds;
    meeting.source = sourceOf(number);
    meeting.status = ProcessingStatus::ready;
    meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
    meeting.createdAt = meeting.updatedAt = meeting.date;
    store.insert(meeting);
    std::vector<SegmentDraft> drafts;
    for (int i = 0; i < segments; ++i) {
        const double start = i * segmentSeconds;
        const double end = start + segmentSeconds - 0.5;
        std::string text = talk().sentence(random);
        drafts.push_back({start, end, i % 3 == 0 ? "SPEAKER_0" : (i % 3 == 1 ? "SPEAKER_1" : "SPEAKER_2"), text,
                          timedWords(text, start, end)});
    }
    store.saveTranscript(meeting.id, drafts, {});
    return meeting;
}

// A data folder whose library holds `meetings` ready and indexed meetings of 400 segments, one a
// day, built with the store and indexer on the first run and kept under the temporary folder. They
// are stored in an order that has nothing to do with their dates, as in a library built over years
// into which old recordings were imported.
std::filesystem::path dataFolder(int meetings) {
    const auto folder = std::filesystem::temp_directory_path() / ("quorvel-search-bench-" + std::to_string(meetings) +
                                                                  "x" + std::to_string(segmentsPerMeeting) + "-shuffled");
    if (std::filesystem::exists(folder / "complete")) return folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Quorvel");
    MeetingStore store((folder / "Quorvel" / "Library.sqlite").string());
    SearchEngine engine(store, EmbedderFactory::make());
    std::mt19937 random(42);
    std::vector<int> days(static_cast<std::size_t>(meetings));
    std::iota(days.begin(), days.end(), 0);
    std::shuffle(days.begin(), days.end(), random);
    std::vector<Uuid> ids;
    for (int m = 0; m < meetings; ++m) {
        ids.push_back(saveMeeting(store, random, m, days[static_cast<std::size_t>(m)], segmentsPerMeeting).id);
    }
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> indexers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t) {
            indexers.emplace_back([&] {
                for (std::size_t i; (i = next++) < ids.size();) engine.index(ids[i]);
            });
        }
    }
    store.setMetadataValue(SearchEngine::embedderKey, engine.embedder().identifier());
    std::ofstream(folder / "complete") << "yes";
    return folder;
}

// The library as the application leaves it after its start-up check, once per run.
std::string libraryFile(int meetings) {
    static std::map<int, std::string> prepared;
    auto& path = prepared[meetings];
    if (path.empty()) {
        path = (dataFolder(meetings) / "Quorvel" / "Library.sqlite").string();
        MeetingStore store(path);
        SearchEngine(store, EmbedderFactory::make()).reindexIfNeeded();
    }
    return path;
}

// A store and search engine kept open on each library, as in a running application.
struct OpenLibrary {
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<SearchEngine> engine;
    std::vector<Meeting> meetings;  // newest first
};

OpenLibrary& openLibrary(int meetings) {
    static std::map<int, OpenLibrary> libraries;
    auto& library = libraries[meetings];
    if (!library.store) {
        library.store = std::make_unique<MeetingStore>(libraryFile(meetings));
        library.engine = std::make_unique<SearchEngine>(*library.store, EmbedderFactory::make());
        library.meetings = library.store->allMeetings();
    }
    return library;
}

// Queries of common meeting words, of a word from each frequency band of the dictionary, and of a
// phrase in one meeting only.
std::vector<std::string> queries() {
    return {"budget for the design contractors",
            "billing issue",
            "data migration risk",
            "onboarding flow before the release",
            talk().word(400) + " " + talk().word(2000),
            talk().word(9000)};
}

double residentMegabytes(const char* field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    }
    return 0;
}

void reportMemory(benchmark::State& state) {
    state.counters["rssMB"] = residentMegabytes();
    state.counters["peakRssMB"] = residentMegabytes("VmHWM:");
}

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The wall time of each call and the CPU time of the whole process (every thread of a search) over
// them: the median and slowest call, and CPU milliseconds a call, which a loaded machine disturbs less.
class CallTimes {
public:
    template <class Call>
    void time(Call&& call) {
        const double cpuBefore = processSeconds();
        const auto before = std::chrono::steady_clock::now();
        call();
        walls_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        cpu_ += processSeconds() - cpuBefore;
    }

    void report(benchmark::State& state) {
        if (walls_.empty()) return;
        std::sort(walls_.begin(), walls_.end());
        state.counters["medianMs"] = walls_[walls_.size() / 2];
        state.counters["maxMs"] = walls_.back();
        state.counters["minMs"] = walls_.front();
        state.counters["cpuMsPerCall"] = cpu_ * 1000 / static_cast<double>(walls_.size());
    }

private:
    std::vector<double> walls_;
    double cpu_ = 0;
};

// Drops the library's files from the page cache, as after the computer starts.
void evictFromPageCache(const std::string& libraryPath) {
    for (const std::string& base : {libraryPath, VectorPackFile::besideLibrary(libraryPath)}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const int file = open((base + suffix).c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0) continue;
            fdatasync(file);
            posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
            close(file);
        }
    }
}

// The targets (Release, four cores): with 1,000 meetings a search of the whole library within 60 ms
// and a search within one meeting within 20 ms; with 5,000 meetings the first search of a launch
// within 1 s, and within 2 s with the library's files out of the page cache (cold), a search of the
// whole library within 300 ms (median), a search whose date or source filter admits one meeting in
// twenty within 100 ms, and within 1 s as a cold launch's first, and the process under 1 GB
// (peakRssMB). Run each size in a process of its own (--benchmark_filter=/1000, /5000), as the memory
// figures count everything the process holds, and pin it to four cores (taskset).

// The filters of the list and the sidebar.
enum class Filter { none, oneMeeting, lastMonth, recentTwentieth, oneSource };

SearchFilter filterOf(Filter kind, const std::vector<Meeting>& meetings, std::size_t round) {
    SearchFilter filter;
    const Date newest = meetings.front().date;
    switch (kind) {
        case Filter::none:
            break;
        case Filter::oneMeeting:
            filter.meetingIDs = {meetings[(round * 7919) % meetings.size()].id};
            break;
        case Filter::lastMonth:
            // The list's "past month" on the newest meeting's day.
            filter.from = Date(newest.secondsSince1970() - 30 * day);
            break;
        case Filter::recentTwentieth:
            // The newest twentieth of the meetings, one a day.
            filter.from = Date(newest.secondsSince1970() - static_cast<double>(meetings.size() / 20 - 1) * day);
            break;
        case Filter::oneSource:
            // The iPhone's recordings, one meeting in twenty.
            filter.sources = {MeetingSource::iphone};
            break;
    }
    return filter;
}

// A new store and engine on the library, as at a launch, and its first search, with the library's
// files first dropped from the page cache when `cold`.
void firstSearchOfALaunch(benchmark::State& state, Filter kind, bool cold) {
    const std::string path = libraryFile(static_cast<int>(state.range(0)));
    const auto meetings = MeetingStore(path).allMeetings();
    const auto all = queries();
    std::size_t next = 0;
    std::size_t hits = 0;
    CallTimes times;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictFromPageCache(path);
            state.ResumeTiming();
        }
        times.time([&] {
            MeetingStore store(path);
            SearchEngine engine(store, EmbedderFactory::make());
            const SearchFilter filter = filterOf(kind, meetings, next);
            hits += engine.search(all[next++ % all.size()], filter, 80).size();
        });
    }
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    times.report(state);
    reportMemory(state);
}
BENCHMARK_CAPTURE(firstSearchOfALaunch, warm, Filter::none, false)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(firstSearchOfALaunch, cold, Filter::none, true)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(firstSearchOfALaunch, coldLastMonth, Filter::lastMonth, true)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(firstSearchOfALaunch, coldRecentTwentieth, Filter::recentTwentieth, true)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(firstSearchOfALaunch, coldOneSource, Filter::oneSource, true)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6)->MeasureProcessCPUTime();

// Searches on the library kept open, after one search of the same filter.
void searchOpenLibrary(benchmark::State& state, Filter kind) {
    auto& library = openLibrary(static_cast<int>(state.range(0)));
    const auto all = queries();
    library.engine->search(all.front(), filterOf(kind, library.meetings, 0), 80);
    std::size_t next = 0;
    std::size_t hits = 0;
    CallTimes times;
    for (auto _ : state) {
        const SearchFilter filter = filterOf(kind, library.meetings, next);
        times.time([&] { hits += library.engine->search(all[next++ % all.size()], filter, 80).size(); });
    }
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.counters["packMemoryMB"] = static_cast<double>(library.engine->keptPackBytes()) / (1 << 20);
    times.report(state);
    reportMemory(state);
}
BENCHMARK_CAPTURE(searchOpenLibrary, wholeLibrary, Filter::none)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(24)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(searchOpenLibrary, withinOneMeeting, Filter::oneMeeting)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(24)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(searchOpenLibrary, lastMonth, Filter::lastMonth)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(24)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(searchOpenLibrary, recentTwentieth, Filter::recentTwentieth)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(24)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(searchOpenLibrary, oneSource, Filter::oneSource)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(24)->MeasureProcessCPUTime();

// The first search after a meeting was indexed while the library is open, which must find it; the
// meeting is saved, indexed and deleted again outside the time measured.
void searchAfterIndexingAMeeting(benchmark::State& state) {
    auto& library = openLibrary(static_cast<int>(state.range(0)));
    library.engine->search(queries().front(), {}, 80);
    std::mt19937 random(99);
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Meeting meeting = saveMeeting(*library.store, random, 100'000, 100'000, segmentsPerMeeting);
        library.engine->index(meeting.id);
        const std::string text = library.store->segments(meeting.id)[123].text;
        state.ResumeTiming();
        for (const auto& hit : library.engine->search(text, {}, 10)) {
            found += hit.meetingID == meeting.id ? 1 : 0;
        }
        state.PauseTiming();
        library.store->deleteMeeting(meeting.id);
        state.ResumeTiming();
    }
    state.counters["foundEveryRound"] = found >= static_cast<int>(state.iterations()) ? 1 : 0;
    reportMemory(state);
}
BENCHMARK(searchAfterIndexingAMeeting)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The start-up check for meetings whose segments still lack vectors, on a newly opened store.
void checkForMissingVectors(benchmark::State& state) {
    const std::string path = libraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MeetingStore store(path);
        benchmark::DoNotOptimize(store.meetingIDsMissingEmbeddings());
    }
}
BENCHMARK(checkForMissingVectors)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void indexOneHourMeeting(benchmark::State& state) {
    auto store = MeetingStore::inMemory();
    SearchEngine engine(*store, EmbedderFactory::make());
    std::mt19937 random(7);
    const Meeting meeting = saveMeeting(*store, random, 0, 0, 600);
    for (auto _ : state) {
        engine.index(meeting.id);
    }
}
BENCHMARK(indexOneHourMeeting)->Unit(benchmark::kMillisecond);

void cosine512(benchmark::State& state) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    std::vector<float> a(512);
    std::vector<float> b(512);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = normal(random);
        b[i] = normal(random);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VectorMath::cosine(a, b));
    }
}
BENCHMARK(cosine512);

}  // namespace
}  // namespace quorvel
