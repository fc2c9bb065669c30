/*
 * Checks how model folders are laid out on disk and when one counts as complete. The path tests
 * work on names alone and need no such folders to exist. The completeness tests build a temporary
 * folder from a FolderCase and ask hasRecognizerFiles about it.
 */
#include "Platform/hub/ModelFolders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/hub/ModelHubError.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

TEST(ModelFolders, LayOutRepositoriesAndVariantsUnderModels) {
    const std::filesystem::path models = "/data/Models";
    EXPECT_EQ(ModelFolders::repositoryFolder(models, "onnx-community/pyannote-segmentation-3.0"),
              "/data/Models/models/onnx-community/pyannote-segmentation-3.0");
    EXPECT_EQ(
        ModelFolders::variantFolder(models, "openai/whisper-large-v3-turbo", "openai_whisper-large-v3-v20240930_626MB"),
        "/data/Models/models/openai/whisper-large-v3-turbo/openai_whisper-large-v3-v20240930_626MB");
}

TEST(ModelFolders, RefuseNamesThatLeaveTheModelsFolder) {
    // Either name alone can spoil the path: in the first and last pair the repository is at fault,
    // in the middle two the variant, which has to be a single path component.
    for (const auto& [repository, variant] : std::vector<std::pair<std::string, std::string>>{
             {"../etc", "x"}, {"openai/whisper-base", ".."}, {"openai/whisper-base", "a/b"}, {"/abs", "x"}}) {
        EXPECT_THROW(ModelFolders::variantFolder("/m", repository, variant), ModelHubError)
            << repository << " " << variant;
    }
}

// Which recognizer files a folder holds (by index into the list) and whether that is complete.
struct FolderCase {
    std::string name;
    // Indexes follow the order of recognizerFiles, so a changed order there changes what each case
    // name below means.
    std::vector<std::size_t> present;
    std::optional<std::size_t> empty;     // this one of them has no bytes
    std::optional<std::size_t> asFolder;  // this one is a folder, not a file
    bool complete;
};

class RecognizerFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RecognizerFolder, IsCompleteOnlyWithEveryFileNonEmpty) {
    const FolderCase& test = GetParam();
    TemporaryFolder folder;
    // An unset optional equals no index, so normally each listed file gets "{}". With empty set to
    // 3, file 3 is created but gets no bytes.
    for (const std::size_t index : test.present)
        std::ofstream(folder.path() / ModelFolders::recognizerFiles[index]) << (test.empty == index ? "" : "{}");
    // The index must be absent from present, or a regular file would already hold the name. The
    // tokenizer case therefore lists 0, 1 and 3 and makes a folder of 2.
    if (test.asFolder) std::filesystem::create_directory(folder.path() / ModelFolders::recognizerFiles[*test.asFolder]);

    EXPECT_EQ(ModelFolders::hasRecognizerFiles(folder.path()), test.complete);
}

// The last argument turns the case name into the test name, so names must be unique and made of
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(, RecognizerFolder,
                         ::testing::Values(FolderCase{"all", {0, 1, 2, 3}, {}, {}, true},
                                           FolderCase{"noConfig", {1, 2, 3}, {}, {}, false},
                                           FolderCase{"noGenerationConfig", {0, 2, 3}, {}, {}, false},
                                           FolderCase{"noTokenizer", {0, 1, 3}, {}, {}, false},
                                           FolderCase{"noWeights", {0, 1, 2}, {}, {}, false},
                                           FolderCase{"emptyWeights", {0, 1, 2, 3}, 3, {}, false},
                                           FolderCase{"tokenizerIsAFolder", {0, 1, 3}, {}, 2, false},
                                           FolderCase{"nothing", {}, {}, {}, false}),
                         [](const auto& info) { return info.param.name; });

TEST(ModelFolders, MissingRecognizerFolderIsNotComplete) {
    EXPECT_FALSE(ModelFolders::hasRecognizerFiles("/nonexistent/quorvel/models"));
}

}  // namespace
}  // namespace quorvel::platform
