#include "Platform/speech/diarization/OnnxLayers.hpp"

#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(OnnxLayers, FullyConnectedLayersTakeTheShiftsThatFollowThem) {
    const auto layers = OnnxLayers::linear(OnnxModel::load(testing::diarizationFixtures() / "layers.onnx"));
    ASSERT_EQ(layers.size(), 2u);
    const at::Tensor x = testing::fixtureArray("layers_input");
    // The graph's outputs: the Gemm scaled and less its mean; the MatMul plus its bias less a shift (the
    // constant minus that is no part of the layer).
    EXPECT_TRUE(at::allclose(at::linear(x, layers[0].weight, layers[0].bias), testing::fixtureArray("layers_first")));
    EXPECT_TRUE(at::allclose(at::linear(x, layers[1].weight, layers[1].bias), testing::fixtureArray("layers_second")));
}

}  // namespace
}  // namespace quorvel::platform
