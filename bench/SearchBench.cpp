#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {
namespace {

// Plain words of the system dictionary, so segments read like varied talk.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> result;
        std::ifstream file("/usr/share/dict/words");
        std::string word;
        while (std::getline(file, word) && result.size() < 20000) {
            if (word.size() >= 3 && word.find('\'') == std::string::npos && std::islower(word[0])) {
                result.push_back(word);
            }
        }
        return result;
    }();
    return words;
}

std::string sentence(std::mt19937& random, int words) {
    const auto& vocab = vocabulary();
    std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
    std::string text;
    for (int i = 0; i < words; ++i) {
        text += (i == 0 ? "" : " ") + vocab[pick(random)];
    }
    return text + ".";
}

Meeting saveMeeting(MeetingStore& store, std::mt19937& random, int segmentCount, double date) {
    Meeting meeting{};
    meeting.id = Uuid::random();
    meeting.title = sentence(random, 3);
    meeting.date = Date(date);
    meeting.status = ProcessingStatus::ready;
    meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
    store.insert(meeting);
    std::vector<SegmentDraft> drafts;
    for (int i = 0; i < segmentCount; ++i) {
        drafts.push_back({i * 4.0, i * 4.0 + 3.5, i % 2 == 0 ? "S1" : "S2", sentence(random, 14), {}});
    }
    store.saveTranscript(meeting.id, drafts, {});
    return meeting;
}

// One library of hour-long meetings per size, built and indexed once per process.
struct Library {
    std::filesystem::path path;
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<SearchEngine> engine;
};

Library& libraryOf(int segments) {
    static std::map<int, Library> libraries;
    auto& library = libraries[segments];
    if (!library.store) {
        library.path = std::filesystem::temp_directory_path() / ("quorvel-search-bench-" + std::to_string(segments));
        std::filesystem::remove_all(library.path);
        std::filesystem::create_directories(library.path);
        library.store = std::make_unique<MeetingStore>((library.path / "Library.sqlite").string());
        library.engine = std::make_unique<SearchEngine>(*library.store, EmbedderFactory::make());
        std::mt19937 random(42);
        for (int done = 0; done < segments; done += 900) {
            const Meeting meeting = saveMeeting(*library.store, random, std::min(900, segments - done), done);
            library.engine->index(meeting.id);
        }
        library.engine->cachedVectors();
    }
    return library;
}

void hybridSearch(benchmark::State& state) {
    auto& library = libraryOf(static_cast<int>(state.range(0)));
    const auto& vocab = vocabulary();
    const std::string query = vocab[100] + " " + vocab[2000] + " " + vocab[7000];
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.engine->search(query, {}, 80));
    }
    const auto cache = library.engine->cachedVectors();
    std::size_t raw = 0;
    for (const auto& entry : cache->entries()) {
        raw += entry.length * sizeof(float);
    }
    state.counters["cacheMB"] = static_cast<double>(cache->memoryBytes()) / 1e6;
    state.counters["rawVectorMB"] = static_cast<double>(raw) / 1e6;
}
BENCHMARK(hybridSearch)->Arg(100'000)->Arg(600'000)->Unit(benchmark::kMillisecond)->Iterations(20);

void indexOneHourMeeting(benchmark::State& state) {
    auto store = MeetingStore::inMemory();
    SearchEngine engine(*store, EmbedderFactory::make());
    std::mt19937 random(7);
    const Meeting meeting = saveMeeting(*store, random, 900, 0);
    for (auto _ : state) {
        engine.index(meeting.id);
    }
}
BENCHMARK(indexOneHourMeeting)->Unit(benchmark::kMillisecond);

// The vector half alone: one cosine per cached vector.
void vectorScan(benchmark::State& state) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    std::vector<MeetingStore::StoredVector> stored(static_cast<std::size_t>(state.range(0)));
    for (auto& entry : stored) {
        entry.vector.resize(512);
        for (float& x : entry.vector) {
            x = normal(random);
        }
    }
    const VectorCache cache(stored);
    const std::vector<float> query = stored.front().vector;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.similarities(query));
    }
}
BENCHMARK(vectorScan)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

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
