/*
 * Evaluates named values of one small ONNX graph through OnnxConstantFolding. Computable values
 * are compared with stored results, isConstant is asked which names depend on the input, and
 * values that can't be folded must raise a ModelLoadError that names the model file and the
 * reason.
 */
#include "Platform/speech/diarization/OnnxConstantFolding.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

using ::testing::HasSubstr;

OnnxModel foldingGraph() { return OnnxModel::load(testing::diarizationFixtures() / "folding.onnx"); }

TEST(OnnxConstantFolding, ComputesWhatNumpyComputes) {
    const OnnxModel model = foldingGraph();
    const auto cases = testing::fixtureManifest(testing::diarizationFixtures()).at("folding_cases");
    // Guards the loop below, which would pass without checking anything if the manifest's list
    // were empty.
    ASSERT_EQ(cases.size(), 13u);
    for (const std::string name : cases) {
        const at::Tensor expected = testing::fixtureArray("folding_" + name);
        const at::Tensor actual = OnnxConstantFolding::value(model, name).to(at::kFloat);
        // Checked first because allclose broadcasts and would accept a result of another shape.
        ASSERT_EQ(actual.sizes(), expected.sizes()) << name;
        EXPECT_TRUE(at::allclose(actual, expected, 1e-6, 1e-6)) << name;
    }
    // Stored constants come back as they are.
    EXPECT_TRUE(at::equal(OnnxConstantFolding::value(model, "two"), at::tensor({2.0f})));
}

TEST(OnnxConstantFolding, TellsConstantsFromValuesOfTheInput) {
    const OnnxModel model = foldingGraph();
    // "unsupported" counts as constant although its operator can't be evaluated: the answer
    // depends on where a value comes from, not on whether it can be computed.
    for (const char* name : {"x", "halved", "truncated", "unsupported"}) EXPECT_TRUE(OnnxConstantFolding::isConstant(model, name)) << name;
    // A value that loops back to itself and a name the graph lacks both give false here, while
    // asking for their value throws.
    for (const char* name : {"input", "dependent", "loop_a", "missing"}) EXPECT_FALSE(OnnxConstantFolding::isConstant(model, name)) << name;
}

TEST(OnnxConstantFolding, NamesWhatItCannotEvaluate) {
    const OnnxModel model = foldingGraph();
    // The oversized cases must be refused with an error of their own; an allocation failure is a
    // different exception type and would fail the test.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"unsupported", "with the operator Erf"},
        {"dependent", "from the network's input"},
        {"loop_a", "is computed from itself"},
        {"missing", "from the network's input"},
        {"huge_fill", "a value too large"},
        {"huge_expand", "a value too large"},
        {"huge_sum", "a value too large"},
        {"huge_product", "a value too large"},
        {"huge_batch_product", "a value too large"},
        {"huge_concat", "a value too large"},
        {"huge_gather", "a value too large"},
        {"huge_total", "more intermediate values than any weights need"},
        {"overflowing_quotient", "an integer division that overflows"},
        {"huge_unsqueeze", "more than 8 dimensions"},
        {"huge_squeeze", "more than 8 dimensions"},
        {"deep_reshape", "more than 8 dimensions"},
        {"deep_chain", "from the network's input"},
    };
    for (const auto& [name, message] : failures) {
        try {
            OnnxConstantFolding::value(model, name);
            // Reached only if nothing was thrown; it records the failure without leaving the loop,
            // so the remaining names are still tried.
            ADD_FAILURE() << name << ": no error";
        } catch (const ModelLoadError& error) {
            EXPECT_THAT(error.what(), HasSubstr("folding.onnx")) << name;
            EXPECT_THAT(error.what(), HasSubstr(message)) << name;
        }
    }
}

}  // namespace
}  // namespace quorvel::platform
