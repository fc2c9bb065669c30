/*
 * Compares the segmentation network with stored reference output, checks how its class scores turn
 * into active speakers, and checks that unsuitable files are refused. The reference test runs once
 * for each of two exports of the network, with the same input and expected arrays, so both must
 * give the same numbers. Scores have the layout window, frame, class with seven classes, and
 * binarize turns the classes into three speaker flags per frame.
 */
#include "Platform/speech/diarization/SegmentationModel.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::platform {
namespace {

class SegmentationModelTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SegmentationModelTest, MatchesTheReferenceNetwork) {
    testing::useFewThreads();
    const SegmentationModel model = SegmentationModel::load(testing::diarizationFixtures() / GetParam());
    const at::Tensor expected = testing::fixtureArray("segmentation_expected");
    const at::Tensor actual = model.logProbabilities(testing::fixtureArray("segmentation_input"));
    // An assertion, since comparing values of different shapes below would be meaningless. The 2
    // is the number of windows in the fixture.
    ASSERT_EQ(actual.sizes(), (std::vector<std::int64_t>{2, SegmentationModel::frameCount, 7}));
    EXPECT_LT(testing::relativeError(actual, expected), 1e-4);
    // Each window of a batch is computed on its own.
    const at::Tensor single = model.logProbabilities(testing::fixtureArray("segmentation_input").narrow(0, 1, 1));
    // narrow keeps the batch dimension, so the second window of the input is index 0 here and
    // index 1 in the expected array.
    EXPECT_LT(testing::relativeError(single[0], expected[1]), 1e-4);
}

// SincNet's filters computed by operators from their cut-off frequencies, as a plain export leaves
// them, or stored as one constant by an exporter that folds the whole computation.
INSTANTIATE_TEST_SUITE_P(Exports, SegmentationModelTest,
                         ::testing::Values("segmentation.onnx", "segmentation-stored-filters.onnx"),
                         [](const auto& info) { return info.param == "segmentation.onnx" ? "Computed" : "Stored"; });

TEST(SegmentationModel, PowersetClassesBecomeActiveSpeakers) {
    // One frame per class, each class made the most likely in turn.
    at::Tensor logits = at::full({1, 7, 7}, -5.0f);
    // Frame c gets 0 for class c and keeps -5 for the others, which makes c the maximum.
    for (int c = 0; c < 7; ++c) logits[0][c][c] = 0.0f;
    const at::Tensor active = SegmentationModel::binarize(logits)[0];
    // Row by row: nobody, then speakers 0, 1 and 2 alone, then the pairs 0+1, 0+2 and 1+2. Class
    // 5, for example, gives 1, 0, 1.
    const at::Tensor expected = at::tensor({0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f,
                                            1.f, 1.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 1.f})
                                    .reshape({7, 3});
    EXPECT_TRUE(at::equal(active, expected));
}

TEST(SegmentationModel, RejectsFilesOfAnotherShapeOrTruncated) {
    const auto folder = testing::diarizationFixtures();
    // The two networks are swapped here: each file is one its own model accepts, so the rejection
    // must come from the graph not fitting the other model.
    EXPECT_THROW(SegmentationModel::load(folder / "embedding.onnx"), ModelLoadError);
    EXPECT_THROW(SpeakerEmbeddingModel::load(folder / "segmentation.onnx"), ModelLoadError);
    // This file parses as an OnnxModel, so it is the search for the network's layers that must
    // fail.
    EXPECT_THROW(SegmentationModel::load(folder / "sample.onnx"), ModelLoadError);
    EXPECT_THROW(SegmentationModel::load(folder / "missing.onnx"), ModelLoadError);

    std::ifstream in(folder / "segmentation.onnx", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() / 2);
    // Parsing and building stand in one statement, so the error may come from either step.
    EXPECT_THROW(SegmentationModel::fromOnnx(OnnxModel::parse(bytes, "half.onnx")), ModelLoadError);
}

}  // namespace
}  // namespace quorvel::platform
