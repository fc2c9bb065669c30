#pragma once

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::platform::testing {

// The reference data that tests/support/make_diarization_fixtures.py writes at build time.
inline std::filesystem::path diarizationFixtures() { return std::filesystem::path(QUORVEL_TESTMODELS) / "diarization"; }

// ctest runs many test processes at once, and OpenMP threads that wait for each other on a busy
// machine cost more than they bring: one thread per model test.
inline void useFewThreads() { at::set_num_threads(1); }

inline at::Tensor fixtureArray(const std::string& name) {
    std::ifstream manifestFile(diarizationFixtures() / "manifest.json");
    const auto manifest = nlohmann::json::parse(manifestFile);
    const std::vector<std::int64_t> shape = manifest.at(name).get<std::vector<std::int64_t>>();
    std::ifstream in(diarizationFixtures() / (name + ".f32"), std::ios::binary);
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
