#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "RankingLibrary.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

// The hits that searches of the test library gave when every search read every stored vector whole,
// recorded once; searches from packs give the same hits in the same order with the same scores.
nlohmann::json recordedHits() {
    const char* data = std::getenv("QUORVEL_TESTDATA");
    if (!data) ADD_FAILURE() << "QUORVEL_TESTDATA is not set";
    std::ifstream file(std::string(data ? data : "") + "/search/ranking.json");
    return nlohmann::json::parse(file);
}

void expectRecordedHits(SearchEngine& engine, const testing::RankingLibrary& library, const nlohmann::json& recorded) {
    for (const auto& search : library.searches()) {
        const auto found = testing::RankingLibrary::describe(engine.search(search.query, search.filter, 80));
        const auto& expected = recorded.at(search.name);
        ASSERT_EQ(found.size(), expected.size()) << search.name;
        for (std::size_t i = 0; i < found.size(); ++i) {
            ASSERT_EQ(found[i][0], expected[i][0]) << search.name << ", hit " << i;
            EXPECT_NEAR(found[i][1].get<double>(), expected[i][1].get<double>(), 1e-12) << search.name << ", hit " << i;
            EXPECT_EQ(found[i][2].get<float>(), expected[i][2].get<float>()) << search.name << ", hit " << i;
            EXPECT_EQ(found[i][3], expected[i][3]) << search.name << ", hit " << i;
        }
    }
}

TEST(SearchRankingTest, TheTestLibrarysSearchesFindWhatExactCosinesFound) {
    const auto recorded = recordedHits();
    testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "Library.sqlite").string();
    const auto embedder = std::make_shared<HashingEmbedder>(512);
    auto store = std::make_unique<MeetingStore>(path);
    SearchEngine engine(*store, embedder);
    const testing::RankingLibrary library(*store, engine);
    const auto versions = store->vectorVersions();
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(testing::RankingLibrary::meetingCount));
    for (const auto& pack : store->vectorPacks().entries()) EXPECT_EQ(pack.version, versions.at(pack.meetingID));
    ASSERT_EQ(store->vectorPacks().entries().size(), versions.size());
    // From packs held in memory, then as a new launch reads them from the file.
    expectRecordedHits(engine, library, recorded);
    MeetingStore relaunched(path);
    SearchEngine afresh(relaunched, embedder);
    expectRecordedHits(afresh, library, recorded);
}

}  // namespace
}  // namespace quorvel
