#pragma once

#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::platform::testing {

// A folder of reference data that a fixture script under tests/support writes at build time:
// manifest.json (names to shapes or values) beside one little-endian float32 file per array.
inline std::filesystem::path modelFixtures(const std::string& kind) {
    return std::filesystem::path(QUORVEL_TESTMODELS) / kind;
}

inline nlohmann::json fixtureManifest(const std::filesystem::path& folder) {
    std::ifstream file(folder / "manifest.json");
    return nlohmann::json::parse(file);
}

inline at::Tensor fixtureArray(const std::filesystem::path& folder, const std::string& name) {
    const auto shape = fixtureManifest(folder).at(name).get<std::vector<std::int64_t>>();
    std::ifstream in(folder / (name + ".f32"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    at::Tensor values = at::empty(shape, at::kFloat);
    EXPECT_EQ(static_cast<std::size_t>(values.numel()) * sizeof(float), bytes.size()) << name;
    std::memcpy(values.data_ptr<float>(), bytes.data(), std::min(bytes.size(), values.numel() * sizeof(float)));
    return values;
}

// Largest |a - b| / max(|b|, floor): a relative error that does not blow up near zero.
inline double relativeError(const at::Tensor& actual, const at::Tensor& expected, double floor = 1.0) {
    return ((actual - expected).abs() / expected.abs().clamp_min(floor)).max().item<double>();
}

}  // namespace quorvel::platform::testing
