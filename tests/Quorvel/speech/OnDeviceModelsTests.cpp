#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/speech/ModelLoadError.hpp"
#include "Quorvel/speech/OnDeviceModels.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

const std::filesystem::path testModels = QUORVEL_TESTMODELS;

platform::DiarizerModels diarizerFiles(const std::filesystem::path& folder) {
    return {folder / "segmentation.onnx", folder / "embedding.onnx", {}};
}

// The build puts the module beside the test program, as it does beside the application.
TEST(OnDeviceModelsTest, LoadsTheRecognizerAndTheDiarizerThroughTheModule) {
    const OnDeviceModels& module = OnDeviceModels::module();
    EXPECT_EQ(&module, &OnDeviceModels::module());
    EXPECT_NE(module.loadRecognizer(testModels / "whisper" / "tiny"), nullptr);
    const auto diarizer = module.loadDiarizer(diarizerFiles(testModels / "diarization"));
    ASSERT_NE(diarizer, nullptr);
    diarizer->unloadModels();
}

// The module's errors are the application's own types.
TEST(OnDeviceModelsTest, MissingModelFilesFailWithAModelLoadError) {
    testing::TemporaryFolder empty;
    const OnDeviceModels& module = OnDeviceModels::module();
    EXPECT_THROW(module.loadRecognizer(empty.path()), platform::ModelLoadError);
    EXPECT_THROW(module.loadDiarizer(diarizerFiles(empty.path())), platform::ModelLoadError);
}

}  // namespace
}  // namespace quorvel
