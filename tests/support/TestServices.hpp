#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quorvel::testing {

// scripts/test starts the outside services (sound server, Secret Service) and sets this, so that a
// missing service fails there instead of skipping quietly.
inline bool servicesRequired() {
    const char* value = std::getenv("QUORVEL_TEST_SERVICES");
    return value && std::string_view(value) == "1";
}

}  // namespace quorvel::testing

// Skips the test when `available` is false and the run was started by hand; fails it under scripts/test.
#define QUORVEL_REQUIRE_SERVICE(available, what)                                                  \
    do {                                                                                         \
        if (!(available)) {                                                                      \
            if (::quorvel::testing::servicesRequired()) FAIL() << what << " is not running";     \
            GTEST_SKIP() << what << " is not running; scripts/test starts one";                  \
        }                                                                                        \
    } while (false)
