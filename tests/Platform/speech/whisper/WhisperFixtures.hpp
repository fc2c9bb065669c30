/*
 * Gives the Whisper tests their reference data from the "whisper" fixture folder, as JSON, tensors
 * or plain samples looked up by name.
 */
#pragma once

#include <cstdlib>

#include "tests/Platform/speech/ModelFixtures.hpp"

namespace quorvel::platform::testing {

// The reference data that tests/support/make_whisper_fixtures.py writes at build time.
inline std::filesystem::path whisperFixtures() { return modelFixtures("whisper"); }

inline std::filesystem::path whisperTestData() {
    const char* root = std::getenv("QUORVEL_TESTDATA");
    // An unset variable gives the relative path "whisper": a path cannot be built from a null
    // pointer.
    return std::filesystem::path(root ? root : "") / "whisper";
}

inline nlohmann::json whisperManifest() { return fixtureManifest(whisperFixtures()); }

inline at::Tensor whisperArray(const std::string& name) { return fixtureArray(whisperFixtures(), name); }

inline std::vector<float> whisperSamples(const std::string& name) {
    // The range below walks raw memory, so the elements must lie in order without strides.
    const auto tensor = whisperArray(name).contiguous();
    return {tensor.data_ptr<float>(), tensor.data_ptr<float>() + tensor.numel()};
}

}  // namespace quorvel::platform::testing
