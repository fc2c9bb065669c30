#pragma once

namespace quorvel {

// The application's identifier: names its keyring schema and service and the test runs' defaults file.
inline constexpr const char* applicationId = "org.quorvel.Quorvel";

}  // namespace quorvel
