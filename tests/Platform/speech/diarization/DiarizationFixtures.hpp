#pragma once

#include <ATen/Parallel.h>

#include "tests/Platform/speech/ModelFixtures.hpp"

namespace quorvel::platform::testing {

// The reference data that tests/support/make_diarization_fixtures.py writes at build time.
inline std::filesystem::path diarizationFixtures() { return modelFixtures("diarization"); }

// ctest runs many test processes at once, and OpenMP threads that wait for each other on a busy
// machine cost more than they bring: one thread per model test.
inline void useFewThreads() { at::set_num_threads(1); }

inline at::Tensor fixtureArray(const std::string& name) { return fixtureArray(diarizationFixtures(), name); }

}  // namespace quorvel::platform::testing
