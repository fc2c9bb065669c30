/*
 * Runs ModelHubClient against a fake hub on the local machine and checks both sides of each
 * download: the files left on disk and the requests the hub recorded. The shared fixture hosts a
 * small file served directly and two larger ones reached through a redirect to a /cdn path.
 * Interrupted transfers leave an .incomplete file and a kept validator beside the final name, and
 * the tests for resuming start from that state. Failures are compared by the kind of the
 * ModelHubError thrown. TLS and unreachable hubs are tested with a LoopbackServer of their own.
 */
#include "Platform/hub/ModelHubClient.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "Platform/hub/ModelFolders.hpp"
#include "Platform/hub/ModelHubError.hpp"
#include "Platform/hub/Sha256.hpp"
#include "support/FakeModelHub.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using Kind = ModelHubError::Kind;
using testing::FakeHub;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::ServedResponse;
using testing::TemporaryFolder;

// Gives the same bytes for the same seed. The i / 251 term breaks the pattern's period of 256, so
// shifted content shows up: with seed 1, byte 0 is 7 but byte 256 is 8. Seeds 1 and 3 differ by 14
// (modulo 256) at every position.
std::string bytes(std::size_t count, unsigned seed) {
    std::string result(count, '\0');
    for (std::size_t i = 0; i < count; ++i) result[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
    return result;
}

// A file that can't be opened gives an empty string, so comparing it with non-empty content fails
// the test without an exception.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Other exception types pass through to GoogleTest. When nothing is thrown, the recorded failure
// is what counts: the kind returned afterwards could match the expected one, yet the test still
// fails.
Kind failureKind(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ModelHubError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ModelHubError";
    return Kind::unexpectedResponse;
}

class ModelHubClientTest : public ::testing::Test {
protected:
    // The order of these members matters: client takes its address from the running hub, and
    // folder is built from temporary, so each must be declared after what it uses.
    FakeHub hub;
    // The slash added to the base address must not reach the requests, which are compared with
    // paths such as /openai/whisper-base/resolve/main/config.json.
    ModelHubClient client{hub.server.baseUrl() + "/"};
    TemporaryFolder temporary;
    std::filesystem::path folder = temporary.path() / "models" / "openai" / "whisper-base";
    const std::string config = R"({"d_model": 512})";
    const std::string weights = bytes(300000, 1);
    const std::string segmentation = bytes(5000, 2);

    // Files hosted with true are answered with a redirect to the same path under /cdn, so fetching
    // one takes two GETs, while config.json takes one.
    void SetUp() override {
        hub.host("/openai/whisper-base/resolve/main/config.json", config);
        hub.host("/openai/whisper-base/resolve/main/model.safetensors", weights, true);
        hub.host("/openai/whisper-base/resolve/main/onnx/model.onnx", segmentation, true);
    }

    void download(const std::vector<std::string>& files, const ModelHubClient::Progress& progress = {},
                  std::stop_token stop = {}) {
        client.download("openai/whisper-base", "main", files, folder, progress, stop);
    }
};

TEST_F(ModelHubClientTest, FetchesFilesFollowingRedirectsWithProgressOverAllBytes) {
    std::vector<double> fractions;
    download({"config.json", "model.safetensors", "onnx/model.onnx"},
             [&](double fraction) { fractions.push_back(fraction); });

    EXPECT_EQ(contents(folder / "config.json"), config);
    EXPECT_EQ(contents(folder / "model.safetensors"), weights);
    EXPECT_EQ(contents(folder / "onnx" / "model.onnx"), segmentation);
    // Partial files must have been renamed to their final names, in subfolders such as onnx too,
    // hence the recursive walk.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        EXPECT_FALSE(entry.path().string().ends_with(".incomplete")) << entry.path();

    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    // Equal neighbours are allowed; what must not happen is the fraction falling back when the
    // next file begins.
    EXPECT_TRUE(std::ranges::is_sorted(fractions));
    EXPECT_GT(fractions.size(), 3u);  // reports while the big file arrives
    // The content server's address is signed for GET: sizes come from the redirect.
    for (const auto& request : hub.requests("HEAD")) EXPECT_FALSE(request.path.starts_with("/cdn")) << request.path;
}

TEST_F(ModelHubClientTest, FilesAlreadyInPlaceAreNotFetchedAgain) {
    download({"config.json", "model.safetensors"});
    const auto gets = hub.requests("GET").size();

    download({"config.json", "model.safetensors"});

    EXPECT_EQ(hub.requests("GET").size(), gets);
    EXPECT_EQ(contents(folder / "model.safetensors"), weights);
}

// A file in place was whole when it was renamed there: the hub is not asked about it again, and
// only files missing (or left empty) are.
TEST_F(ModelHubClientTest, FilesInPlaceAreNotAskedAboutAgain) {
    const std::vector<std::string> files = {"config.json", "model.safetensors", "onnx/model.onnx"};
    download(files);
    // Also serves below as the index where the requests of the third download begin in the hub's
    // log.
    const auto before = hub.server.requestCount();

    std::vector<double> fractions;
    download(files, [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_EQ(hub.server.requestCount(), before);
    // With nothing left to fetch, progress is still reported once, as complete.
    EXPECT_EQ(fractions, std::vector<double>{1.0});

    std::filesystem::remove(folder / "onnx" / "model.onnx");
    // Opening with trunc and closing at once leaves a file of zero bytes, which has to be treated
    // like a missing one.
    std::ofstream(folder / "config.json", std::ios::trunc).close();
    download(files);

    // A multiset ignores the order of requests but still counts repeats. The direct file accounts
    // for two requests and the redirected one for three; model.safetensors, still in place, must
    // not appear.
    std::multiset<std::string> asked;
    const auto requests = hub.server.requests();
    for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(before); request != requests.end(); ++request)
        asked.insert(request->method + " " + request->path);
    const std::string base = "/openai/whisper-base/resolve/main/";
    EXPECT_EQ(asked, (std::multiset<std::string>{"HEAD " + base + "config.json", "GET " + base + "config.json",
                                                 "HEAD " + base + "onnx/model.onnx", "GET " + base + "onnx/model.onnx",
                                                 "GET /cdn" + base + "onnx/model.onnx"}));
    EXPECT_EQ(contents(folder / "config.json"), config);
    EXPECT_EQ(contents(folder / "onnx" / "model.onnx"), segmentation);
}

// After a file failed to load, its size is checked with the hub and a file that differs comes again.
TEST_F(ModelHubClientTest, ComparedFilesOfAnotherSizeAreFetchedAgain) {
    download({"config.json", "model.safetensors"});
    // Two bytes instead of 16: not empty, so only the comparison of sizes can tell that this file
    // has to come again.
    std::ofstream(folder / "config.json", std::ios::trunc) << "{}";
    const auto heads = hub.requests("HEAD").size();
    const auto gets = hub.requests("GET").size();

    client.download("openai/whisper-base", "main", {"config.json", "model.safetensors"}, folder, {}, {},
                    ModelHubClient::PresentFiles::compared);

    EXPECT_EQ(contents(folder / "config.json"), config);
    // Both files are asked for their size, but only config.json differs, so just one GET follows.
    EXPECT_EQ(hub.requests("HEAD").size(), heads + 2);
    ASSERT_EQ(hub.requests("GET").size(), gets + 1);
    EXPECT_EQ(hub.requests("GET").back().path, "/openai/whisper-base/resolve/main/config.json");
}

TEST_F(ModelHubClientTest, TruncatedTransferIsKeptAndResumed) {
    // The cut is placed on the /cdn path because that is where the bytes come from. It applies
    // once, so the second download can finish.
    hub.cutOnce("/cdn/openai/whisper-base/resolve/main/model.safetensors", 70000);

    EXPECT_EQ(failureKind([&] { download({"model.safetensors"}); }), Kind::interrupted);
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    // The bytes received stay under the .incomplete name, so nothing that looks for
    // model.safetensors can take a partial file for a whole one.
    EXPECT_EQ(std::filesystem::file_size(folder / "model.safetensors.incomplete"), 70000u);

    std::vector<double> fractions;
    download({"model.safetensors"}, [&](double fraction) { fractions.push_back(fraction); });

    EXPECT_EQ(contents(folder / "model.safetensors"), weights);
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors.incomplete"));
    const auto gets = hub.requests("GET");
    ASSERT_FALSE(gets.empty());
    // The last GET is the one to /cdn, so this also shows that the range is sent on after the
    // redirect. Offsets count from 0, so 70000 is the first byte not yet held.
    EXPECT_EQ(gets.back().header("range"), "bytes=70000-");
    ASSERT_FALSE(fractions.empty());
    // That is about 0.23; a resumed download must not start its progress from zero.
    EXPECT_GE(fractions.front(), 70000.0 / 300000.0);  // the bytes already there count
}

// Version A breaks off after 400 bytes; by the next attempt "main" holds version B.
class ModelHubClientChangedFileTest : public ModelHubClientTest {
protected:
    const std::string path = "/openai/whisper-base/resolve/main/model.safetensors";
    const std::string versionB = bytes(weights.size(), 3);

    // The base SetUp must run first, since it hosts version A. The failed download then leaves 400
    // bytes of A and their validator on disk before the hub's content is replaced.
    void SetUp() override {
        ModelHubClientTest::SetUp();
        hub.cutOnce("/cdn" + path, 400);
        EXPECT_EQ(failureKind([&] { download({"model.safetensors"}); }), Kind::interrupted);
        EXPECT_EQ(std::filesystem::file_size(folder / "model.safetensors.incomplete"), 400u);
        // Both versions have 300000 bytes, so the size can't reveal the change: 400 bytes of A
        // followed by 299600 of B would have the right length.
        hub.host(path, versionB, true);
    }
};

TEST_F(ModelHubClientChangedFileTest, ComesWholeThroughIfRange) {
    download({"model.safetensors"});

    // Compared inside EXPECT_TRUE, so a failure doesn't print two binary strings of 300000 bytes.
    EXPECT_TRUE(contents(folder / "model.safetensors") == versionB);
    const auto resumed = hub.requests("GET").back();
    EXPECT_EQ(resumed.header("range"), "bytes=400-");
    // The validator sent is version A's, in its quotes: the fake hub's tag is the first 16 hex
    // digits of the content's SHA-256. As it no longer matches, the hub answers with the whole of
    // B instead of the range.
    EXPECT_EQ(resumed.header("if-range"), '"' + Sha256::ofText(weights).substr(0, 16) + '"');
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors.incomplete.etag"));
}

TEST_F(ModelHubClientChangedFileTest, IsRefusedByItsDigestWhenTheServerIgnoresIfRange) {
    // The hub now sends the rest of B to be added to A's 400 bytes. The length comes out right, so
    // only the digest exposes the mixture.
    hub.ignoreIfRange();
    EXPECT_EQ(failureKind([&] { download({"model.safetensors"}); }), Kind::unexpectedResponse);
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    // The mixed bytes must go as well: resuming from them would fail again, while the next
    // download, starting from nothing, succeeds.
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors.incomplete"));

    download({"model.safetensors"});
    EXPECT_TRUE(contents(folder / "model.safetensors") == versionB);
}

TEST_F(ModelHubClientChangedFileTest, IsFetchedAfreshWithoutAKeptValidator) {
    // Without the validator there is no telling which version the 400 bytes belong to, so they are
    // not resumed and no Range header is sent.
    std::filesystem::remove(folder / "model.safetensors.incomplete.etag");
    download({"model.safetensors"});

    EXPECT_TRUE(contents(folder / "model.safetensors") == versionB);
    EXPECT_EQ(hub.requests("GET").back().header("range"), std::nullopt);
}

TEST(Sha256Test, DigestsOfTextAndFile) {
    EXPECT_EQ(Sha256::ofText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::ofText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TemporaryFolder folder;
    const std::string big = bytes(3'000'000, 5);
    std::ofstream(folder.path() / "big.bin", std::ios::binary) << big;
    // Hashing a file of 3,000,000 bytes must agree with hashing the same text in memory.
    EXPECT_EQ(Sha256::ofFile(folder.path() / "big.bin"), Sha256::ofText(big));
    // A file that can't be read is reported as nullopt, not as the digest of empty content.
    EXPECT_EQ(Sha256::ofFile(folder.path() / "missing.bin"), std::nullopt);
}

TEST_F(ModelHubClientTest, LeftoverLargerThanTheFileIsFetchedAfresh) {
    std::filesystem::create_directories(folder);
    // 26 bytes are left over for a file of 16, so there is no valid offset to resume from.
    std::ofstream(folder / "config.json.incomplete") << std::string(config.size() + 10, 'x');

    download({"config.json"});

    EXPECT_EQ(contents(folder / "config.json"), config);
    EXPECT_FALSE(hub.requests("GET").back().header("range"));
}

TEST_F(ModelHubClientTest, MissingFileFailsBeforeAnythingIsFetched) {
    // The hub has config.json but not tokenizer.json. No GET may happen even for the file that
    // exists, so the whole list has to be looked up before the first transfer.
    EXPECT_EQ(failureKind([&] { download({"config.json", "tokenizer.json"}); }), Kind::fileNotFound);
    EXPECT_TRUE(hub.requests("GET").empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));
}

TEST_F(ModelHubClientTest, RefusedAndFailingRepliesAreTyped) {
    hub.refuse("/gated/", 401);
    hub.refuse("/private/", 403);
    hub.refuse("/broken/", 500);
    // Each repository name falls under one of the refused paths: gated/model is requested below
    // /gated/ and meets the 401, for example.
    const auto fetch = [&](const std::string& repository) {
        return failureKind([&] { client.download(repository, "main", {"config.json"}, folder); });
    };
    EXPECT_EQ(fetch("gated/model"), Kind::accessRefused);
    EXPECT_EQ(fetch("private/model"), Kind::accessRefused);
    EXPECT_EQ(fetch("broken/model"), Kind::unexpectedResponse);
}

TEST_F(ModelHubClientTest, RecognizerVariantLandsInItsFolderAndIsComplete) {
    // The fixture already hosts the config and the weights; these two complete the set that
    // hasRecognizerFiles asks for.
    for (const std::string name : {"generation_config.json", "tokenizer.json"})
        hub.host("/openai/whisper-base/resolve/main/" + name, "{\"name\": \"" + name + "\"}");

    const auto variant =
        client.downloadRecognizerVariant(temporary.path(), "openai/whisper-base", "openai_whisper-base");

    // The files come from the repository's root on the hub but land one level deeper, in a folder
    // named after the variant.
    EXPECT_EQ(variant, folder / "openai_whisper-base");
    EXPECT_TRUE(ModelFolders::hasRecognizerFiles(variant));
    EXPECT_EQ(contents(variant / "model.safetensors"), weights);
}

// A hub that never answered and a transfer that broke off are told apart, each with its own text.
TEST(ModelHubClient, UnreachableHubIsNotAnInterruption) {
    std::string address;
    {
        // The server ends with this block, which leaves an address where nothing answers any more.
        LoopbackServer gone;
        address = gone.baseUrl();
    }
    TemporaryFolder folder;
    const ModelHubClient client(address);
    EXPECT_EQ(failureKind([&] { client.download("openai/whisper-base", "main", {"config.json"}, folder.path()); }),
              Kind::unreachable);
    EXPECT_STREQ(ModelHubError(Kind::unreachable).what(),
                 "Couldn't download the speech model. Check your internet connection and try again.");
    EXPECT_STREQ(ModelHubError(Kind::interrupted).what(),
                 "The model download was interrupted. Check your internet connection and try again.");
}

// Without the certificates that https hubs are checked with, no connection can help: the text says what
// is missing instead of blaming the connection. A bundle of another authority is a peer not trusted.
TEST(ModelHubClient, MissingCertificatesAreToldApartFromAnUnreachableHub) {
    TemporaryFolder temporary;
    std::filesystem::create_directories(temporary.path() / "hub");
    std::filesystem::create_directories(temporary.path() / "other");
    const auto tls = LoopbackServer::Tls::selfSigned(temporary.path() / "hub");
    const auto otherAuthority = LoopbackServer::Tls::selfSigned(temporary.path() / "other").certificate;
    LoopbackServer server(tls);
    server.on("GET", "/openai/whisper-base/resolve/main/config.json",
              [](const ReceivedRequest&) { return ServedResponse{.body = "{}"}; });
    // An unset failure means that the download has to succeed; text is then not looked at.
    struct Case {
        const char* name;
        std::filesystem::path authorities;
        std::optional<Kind> failure;
        std::string_view text;
    };
    const Case cases[] = {
        {"the hub's own certificate", tls.certificate, std::nullopt, {}},
        {"no bundle", temporary.path() / "absent.pem", Kind::certificatesMissing,
         "Couldn't download the speech model. The system's certificates for secure connections are missing: "
         "install the ca-certificates package and try again."},
        {"another authority's bundle", otherAuthority, Kind::unreachable, ModelHubError::unreachableText},
    };
    for (const Case& c : cases) {
        const ModelHubClient client(server.baseUrl(), HttpClient(c.authorities));
        // Each case needs a folder of its own. In a shared one, the config.json from the first
        // case would already be in place, and the later downloads would succeed without
        // connecting.
        const auto folder = temporary.path() / "models" / c.name;
        try {
            client.download("openai/whisper-base", "main", {"config.json"}, folder);
            // Reached only when nothing was thrown, so it fails the cases that expect an error.
            EXPECT_FALSE(c.failure) << c.name;
            EXPECT_EQ(contents(folder / "config.json"), "{}") << c.name;
        } catch (const ModelHubError& error) {
            // An unset optional equals no kind, so an error in the case that should succeed fails
            // here.
            EXPECT_EQ(error.kind(), c.failure) << c.name;
            EXPECT_EQ(std::string_view(error.what()), c.text) << c.name;
        }
    }
}

TEST_F(ModelHubClientTest, NamesAreEncodedIntoTheAddress) {
    hub.host("/openai/whisper-base/resolve/refs/pr/1/my notes.json", "{}");
    client.download("openai/whisper-base", "refs/pr/1", {"my notes.json"}, folder);

    EXPECT_EQ(contents(folder / "my notes.json"), "{}");
    // The target holds the address as sent, whereas the hub finds the file by its decoded path.
    // The revision's slashes are encoded to keep it one path segment: refs/pr/1 becomes
    // refs%2Fpr%2F1.
    EXPECT_EQ(hub.requests("GET").back().target, "/openai/whisper-base/resolve/refs%2Fpr%2F1/my%20notes.json");
}

struct UnsafeCase {
    std::string repository;
    std::string revision;
    std::string file;
};

class ModelHubClientUnsafeNames : public ModelHubClientTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(ModelHubClientUnsafeNames, AreRefusedBeforeAnyRequest) {
    const UnsafeCase& names = GetParam();
    EXPECT_EQ(failureKind([&] {
                  // A valid name comes first on purpose: checking names one at a time while
                  // downloading would already have sent a request for config.json.
                  client.download(names.repository, names.revision, {"config.json", names.file}, folder);
              }),
              Kind::unsafePath);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    // Refusal must also come before any folder is created, not just before the network is used.
    EXPECT_FALSE(std::filesystem::exists(temporary.path() / "models"));
}

// Each case spoils one field and keeps the other two valid: nine file names, then four
// repositories, then two revisions.
INSTANTIATE_TEST_SUITE_P(, ModelHubClientUnsafeNames,
                         ::testing::Values(UnsafeCase{"openai/whisper-base", "main", "../escape.json"},
                                           UnsafeCase{"openai/whisper-base", "main", "onnx/../../escape.json"},
                                           UnsafeCase{"openai/whisper-base", "main", "/etc/passwd"},
                                           UnsafeCase{"openai/whisper-base", "main", "onnx//model.onnx"},
                                           UnsafeCase{"openai/whisper-base", "main", "./config.json"},
                                           UnsafeCase{"openai/whisper-base", "main", "onnx/"},
                                           UnsafeCase{"openai/whisper-base", "main", ""},
                                           UnsafeCase{"openai/whisper-base", "main", "..\\escape.json"},
                                           UnsafeCase{"openai/whisper-base", "main", "line\nbreak.json"},
                                           UnsafeCase{"openai", "main", "config.json"},
                                           UnsafeCase{"../openai", "main", "config.json"},
                                           UnsafeCase{"openai/whisper-base/extra", "main", "config.json"},
                                           UnsafeCase{"openai/..", "main", "config.json"},
                                           UnsafeCase{"openai/whisper-base", "", "config.json"},
                                           UnsafeCase{"openai/whisper-base", "ma in", "config.json"}));

TEST_F(ModelHubClientTest, FolderLinkedOutsideIsRefused) {
    const auto outside = temporary.path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(folder);
    // The requested names are harmless as text; only the link on disk leads out of the folder, so
    // checking the names alone would not notice it.
    std::filesystem::create_directory_symlink(outside, folder / "onnx");

    EXPECT_EQ(failureKind([&] { download({"onnx/model.onnx"}); }), Kind::unsafePath);
    // Here fp16 doesn't exist yet. The link above it must be noticed before folders are created,
    // or fp16 would appear in outside.
    EXPECT_EQ(failureKind([&] { download({"onnx/fp16/model.onnx"}); }), Kind::unsafePath);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(ModelHubClientTest, StopEndsTheTransferAndKeepsItsBytes) {
    // Slowing the hub gives the stop time to take effect while the file is still arriving.
    hub.slowDown(std::chrono::milliseconds(5));
    std::stop_source stop;
    EXPECT_EQ(failureKind([&] {
                  download(
                      {"model.safetensors"},
                      [&](double fraction) {
                          // The stop is requested from inside the progress callback, at the first
                          // report beyond 15000 of the 300000 bytes.
                          if (fraction > 0.05) stop.request_stop();
                      },
                      stop.get_token());
              }),
              Kind::cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    // Cancelling keeps the partial file, just as an interruption does.
    EXPECT_GT(std::filesystem::file_size(folder / "model.safetensors.incomplete"), 0u);

    std::stop_source stopped;
    stopped.request_stop();
    // A token that is already stopped has to end the call with the same kind of error and without
    // leaving the small file in place.
    EXPECT_EQ(failureKind([&] { download({"config.json"}, {}, stopped.get_token()); }), Kind::cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));
}

}  // namespace
}  // namespace quorvel::platform
