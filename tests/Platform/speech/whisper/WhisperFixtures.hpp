#pragma once

#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::platform::testing {

// The reference data that tests/support/make_whisper_fixtures.py writes at build time.
inline std::filesystem::path whisperFixtures() { return std::filesystem::path(QUORVEL_TESTMODELS) / "whisper"; }

inline std::filesystem::path whisperTestData() {
    const char* root = std::getenv("QUORVEL_TESTDATA");
    return std::filesystem::path(root ? root : "") / "whisper";
}

inline nlohmann::json whisperManifest() {
    std::ifstream file(whisperFixtures() / "manifest.json");
    return nlohmann::json::parse(file);
}

inline at::Tensor whisperArray(const std::string& name) {
    const auto shape = whisperManifest().at(name).get<std::vector<std::int64_t>>();
    std::ifstream in(whisperFixtures() / (name + ".f32"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    at::Tensor values = at::empty(shape, at::kFloat);
    EXPECT_EQ(static_cast<std::size_t>(values.numel()) * sizeof(float), bytes.size()) << name;
    std::memcpy(values.data_ptr<float>(), bytes.data(), std::min(bytes.size(), values.numel() * sizeof(float)));
    return values;
}

inline std::vector<float> whisperSamples(const std::string& name) {
    const auto tensor = whisperArray(name).contiguous();
    return {tensor.data_ptr<float>(), tensor.data_ptr<float>() + tensor.numel()};
}

// Largest |a - b| / max(|b|, floor): a relative error that does not blow up near zero.
inline double relativeDifference(const at::Tensor& actual, const at::Tensor& expected, double floor = 1.0) {
    return ((actual - expected).abs() / expected.abs().clamp_min(floor)).max().item<double>();
}

}  // namespace quorvel::platform::testing
