/*
 * Checks reading ONNX files through OnnxModel: weights come back by name and shape, operators in
 * file order with their attributes, and bad input as ModelLoadError. Tests of good content load
 * sample.onnx from the fixture folder, while the damage tests take its raw bytes from sampleBytes,
 * cut or alter them in memory and hand them to parse. The second argument of parse is a label in
 * place of a path.
 */
#include "Platform/speech/diarization/OnnxModel.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::platform {
namespace {

using ::testing::HasSubstr;

// A file that cannot be opened yields an empty vector here rather than an error, so the truncation
// test asserts a minimum size before it uses the bytes.
std::vector<std::uint8_t> sampleBytes() {
    std::ifstream in(testing::diarizationFixtures() / "sample.onnx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OnnxModel, ReadsWeightsStoredAsRawBytesRepeatedFloatsAndConstants) {
    const OnnxModel model = OnnxModel::load(testing::diarizationFixtures() / "sample.onnx");
    // Values 0 to 5 in rows of three: a transposed or reordered read would fail, since at::equal
    // compares exactly.
    EXPECT_TRUE(at::equal(model.tensor("layer.weight", {2, 3}), at::arange(6, at::kFloat).reshape({2, 3})));
    EXPECT_TRUE(at::equal(model.tensor("layer.bias", {3}), at::tensor({0.5f, -1.0f, 2.0f})));
    EXPECT_TRUE(at::equal(model.tensor("folded", {2}), at::tensor({3.0f, 4.0f})));
    EXPECT_FALSE(model.contains("shape"));  // integer constants are not weights
}

TEST(OnnxModel, KeepsOperatorsInFileOrder) {
    const OnnxModel model = OnnxModel::load(testing::diarizationFixtures() / "sample.onnx");
    ASSERT_EQ(model.nodes().size(), 5u);
    EXPECT_EQ(model.nodes()[1], (OnnxNode{"MatMul", {"x", "layer.weight"}, {"y"}, {}, {}, {}}));
    ASSERT_EQ(model.nodes("Add").size(), 1u);
    EXPECT_EQ(model.nodes("Add")[0]->inputs[1], "layer.bias");
    // Asserted first because the next line dereferences the pointer; consumer gives null for a
    // name that no node reads.
    ASSERT_NE(model.consumer("y"), nullptr);
    EXPECT_EQ(model.consumer("y")->opType, "Add");
    EXPECT_EQ(model.consumer("unused"), nullptr);
    const OnnxNode& gemm = model.nodes().back();
    EXPECT_EQ(gemm.ints, (std::map<std::string, std::int64_t>{{"transB", 1}}));
    // 0.5 is exact in binary, so comparing it as a double needs no tolerance.
    EXPECT_EQ(gemm.floats, (std::map<std::string, double>{{"alpha", 0.5}}));
}

TEST(OnnxModel, NamesTheTensorWhoseShapeDiffers) {
    const OnnxModel model = OnnxModel::load(testing::diarizationFixtures() / "sample.onnx");
    // EXPECT_THROW would not show the message, so the exception is caught by hand. Both shapes
    // hold six values, which means a check of the element count alone would miss the mismatch.
    try {
        model.tensor("layer.weight", {3, 2});
        FAIL() << "no error";
    } catch (const ModelLoadError& error) {
        EXPECT_THAT(error.what(), HasSubstr("sample.onnx"));
        EXPECT_THAT(error.what(), HasSubstr("'layer.weight' the shape [2, 3] where [3, 2]"));
    }
    EXPECT_THROW(model.tensor("missing"), ModelLoadError);
}

TEST(OnnxModel, NeverReturnsAPartialGraphFromATruncatedFile) {
    const std::vector<std::uint8_t> bytes = sampleBytes();
    ASSERT_GT(bytes.size(), 100u);
    // A cut inside the graph leaves a field running past its end; a cut after it loses nothing we read.
    int rejected = 0;
    // Tries each proper prefix, the empty one included. A prefix must either throw or give the
    // complete graph, with five nodes and three weights.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        try {
            const OnnxModel model = OnnxModel::parse(std::span(bytes.data(), length), "cut.onnx");
            EXPECT_EQ(model.nodes().size(), 5u) << length;
            EXPECT_TRUE(model.contains("layer.weight") && model.contains("layer.bias") && model.contains("folded"));
        } catch (const ModelLoadError&) {
            ++rejected;
        }
    }
    // Keeps the loop from passing because the parser accepted nearly everything. With 101 bytes
    // the limit is 303 / 4 = 75, so at least 76 prefixes must be rejected.
    EXPECT_GT(rejected, static_cast<int>(bytes.size()) * 3 / 4);
}

TEST(OnnxModel, SurvivesCorruptBytesWithoutReadingOutOfBounds) {
    const std::vector<std::uint8_t> original = sampleBytes();
    for (std::size_t i = 0; i < original.size(); ++i) {
        std::vector<std::uint8_t> bytes = original;
        // Inverts all eight bits of one byte per pass, starting from a fresh copy so that damage
        // does not add up.
        bytes[i] ^= 0xff;
        // Parsing and ModelLoadError are both accepted outcomes; an exception of another type
        // escapes the catch and fails the test.
        try {
            OnnxModel::parse(bytes, "flipped.onnx");
        } catch (const ModelLoadError&) {
        }
    }
}

TEST(OnnxModel, ReportsUnreadableAndForeignFiles) {
    EXPECT_THROW(OnnxModel::load("/nonexistent/model.onnx"), ModelLoadError);
    const std::string text = "{\"not\": \"a model\"}";
    EXPECT_THROW(OnnxModel::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "x"),
                 ModelLoadError);
}

}  // namespace
}  // namespace quorvel::platform
