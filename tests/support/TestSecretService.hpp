#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

// The private Secret Service that scripts/with-test-services starts. Only that one is ever used: when the
// run was not started by the script this reports no service, so tests never touch a developer's keyring.
namespace TestSecretService {

bool available();
// The labels of every stored item of the schema with this service and account, locked ones included.
std::vector<std::string> labels(const std::string& schema, const std::string& service, const std::string& account);
// Locks the default collection, so that reads and stores need an unlock prompt (which fails headless).
void lockDefaultCollection();
// Unlocks it again with the test keyring's password.
void unlockDefaultCollection();

}  // namespace TestSecretService

}  // namespace quorvel::testing
