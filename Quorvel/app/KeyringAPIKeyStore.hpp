#pragma once

#include "Platform/keyring/SecretServiceKeyring.hpp"
#include "Quorvel/app/APIKeyStore.hpp"

namespace quorvel {

// The API key as one item of the desktop's Secret Service. A test run never reads the key (so no test
// sends a request with the user's key), while saving and removing still act on the keyring.
class KeyringAPIKeyStore final : public APIKeyStore {
public:
    static constexpr const char* account = "anthropic-api-key";
    static constexpr const char* label = "Quorvel \u2013 Claude API key";

    // A test run by default when this process is one.
    KeyringAPIKeyStore();
    explicit KeyringAPIKeyStore(bool isTestRun);

    std::optional<std::string> load() const override;
    bool save(const std::optional<std::string>& key) const override;
    bool remove() const override;

private:
    platform::SecretServiceKeyring keyring_;
    platform::SecretItem item_;
    bool isTestRun_;
};

}  // namespace quorvel
