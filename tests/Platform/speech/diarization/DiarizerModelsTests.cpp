/*
 * Fetches the diarizer's model files from a loopback server that plays the hub and answers from a
 * fixed map of paths to bodies. Fetches are judged both by the files they leave in the folder and
 * by the requests the server recorded. The main test fetches three times into one folder, and each
 * later step relies on the files and request count left by the one before.
 */
#include "Platform/speech/diarization/DiarizerModels.hpp"

#include "Platform/hub/ModelHubError.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace quorvel::platform {
namespace {

using quorvel::testing::LoopbackServer;
using quorvel::testing::ReceivedRequest;
using quorvel::testing::ServedResponse;
using quorvel::testing::TemporaryFolder;

// A file that can't be opened yields an empty string, so a missing download shows up as a content
// mismatch.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The hub's four files of the speaker and sentence models, each a distinct body.
const std::map<std::string, std::string> hosted = {
    {"/onnx-community/pyannote-segmentation-3.0/resolve/main/onnx/model.onnx", std::string(3000, 's')},
    {"/hbredin/wespeaker-voxceleb-resnet34-LM/resolve/main/speaker-embedding.onnx", std::string(5000, 'e')},
    {"/sentence-transformers/all-MiniLM-L6-v2/resolve/main/model.safetensors", std::string(7000, 'm')},
    {"/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json", "{}"},
};

class DiarizerModelsTest : public ::testing::Test {
protected:
    DiarizerModelsTest() {
        // Any path outside the map gets a 404, so a wrongly built address fails the fetch.
        server.onAny([](const ReceivedRequest& request) {
            auto found = hosted.find(request.path);
            if (found == hosted.end()) return ServedResponse{.status = 404, .body = "not found"};
            return ServedResponse{.status = 200, .body = found->second, .contentType = "application/octet-stream"};
        });
    }
    // Downloads are counted apart from the total because the client may send more than one request
    // for a file.
    std::size_t gets() const {
        std::size_t count = 0;
        for (const ReceivedRequest& request : server.requests()) count += request.method == "GET";
        return count;
    }
    LoopbackServer server;
    TemporaryFolder models;
};

TEST_F(DiarizerModelsTest, FetchesEveryFileOnceIntoTheModelsFolder) {
    const ModelHubClient hub(server.baseUrl());
    std::vector<double> reports;
    const DiarizerModels fetched = DiarizerModels::fetch(hub, models.path(), [&](double f) { reports.push_back(f); });
    EXPECT_EQ(fetched, DiarizerModels::in(models.path()));
    EXPECT_EQ(fetched.segmentation, models.path() / "models/onnx-community/pyannote-segmentation-3.0/onnx/model.onnx");
    EXPECT_EQ(contents(fetched.segmentation), std::string(3000, 's'));
    EXPECT_EQ(contents(fetched.embedding), std::string(5000, 'e'));
    EXPECT_EQ(contents(fetched.sentenceFolder / "model.safetensors"), std::string(7000, 'm'));
    EXPECT_EQ(contents(fetched.sentenceFolder / "tokenizer.json"), "{}");
    ASSERT_FALSE(reports.empty());
    // Progress may repeat a value but never fall, across file boundaries as well, and it ends at
    // exactly 1.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_EQ(gets(), 4u);

    // Complete files are not downloaded again, nor asked about.
    const auto requests = server.requestCount();
    // Cleared so that the final 1.0 below must come from the second fetch, which reports
    // completion even with nothing to download.
    reports.clear();
    DiarizerModels::fetch(hub, models.path(), [&](double f) { reports.push_back(f); });
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(reports.back(), 1.0);

    // A missing file is the only one asked for.
    std::filesystem::remove(fetched.sentenceFolder / "tokenizer.json");
    DiarizerModels::fetch(hub, models.path());
    const auto all = server.requests();
    // One absent file costs two requests, and the loop checks that both name it, so the three
    // files still present cause no traffic.
    ASSERT_EQ(all.size(), requests + 2);
    for (std::size_t i = requests; i < all.size(); ++i)
        EXPECT_EQ(all[i].path, "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json");
    EXPECT_EQ(contents(fetched.sentenceFolder / "tokenizer.json"), "{}");
}

TEST_F(DiarizerModelsTest, AMissingFileFailsTheFetch) {
    // Used instead of the fixture's server: no answers are registered on it, so the fetch finds
    // none of its files.
    LoopbackServer empty;
    EXPECT_THROW(DiarizerModels::fetch(ModelHubClient(empty.baseUrl()), models.path()), ModelHubError);
}

}  // namespace
}  // namespace quorvel::platform
