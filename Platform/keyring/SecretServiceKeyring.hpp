#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Which secret: the program's service name and an account within it.
struct SecretItem {
    std::string service;
    std::string account;
};

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret, under
// one schema with the attributes "service" and "account". There is no fallback that keeps a secret
// anywhere else: without a service, or with its collection locked and the unlock refused, nothing is
// read and nothing is stored. Calls block until the service answers (and, for a locked collection,
// until its unlock prompt is answered). Secrets are never logged or put into an error text.
class SecretServiceKeyring {
public:
    explicit SecretServiceKeyring(const std::string& schemaName);
    ~SecretServiceKeyring();
    SecretServiceKeyring(const SecretServiceKeyring&) = delete;
    SecretServiceKeyring& operator=(const SecretServiceKeyring&) = delete;

    // The stored bytes, or none when there is no such item or it cannot be read.
    std::optional<std::string> load(const SecretItem& item) const;
    // Stores `secret` in the default collection, replacing the item's earlier secret in one step: a
    // store that fails leaves the earlier secret as it was. Returns whether the secret was stored.
    bool save(const SecretItem& item, std::string_view label, std::string_view secret) const;
    // Returns whether no such item is left (true also when there was none); an item in a locked
    // collection stays.
    bool remove(const SecretItem& item) const;

private:
    struct Schema;
    std::unique_ptr<Schema> schema_;
};

}  // namespace quorvel::platform
