/*
 * Loads, saves and removes one keyring item, identified by the application and account. Loading
 * filters what the keyring returns, so callers get either a non-empty UTF-8 key or none.
 */
#include "Quorvel/app/KeyringAPIKeyStore.hpp"

#include <unicode/utf8.h>

#include <climits>
#include <string_view>

#include "Quorvel/app/ApplicationIdentity.hpp"
#include "Quorvel/app/LaunchMode.hpp"

namespace quorvel {
namespace {

bool isValidUtf8(std::string_view bytes) {
    // U8_NEXT counts in int32_t, so longer input is refused before the size is narrowed.
    if (bytes.size() > INT32_MAX) return false;
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t index = 0; index < length;) {
        UChar32 character;
        U8_NEXT(bytes.data(), index, length, character);
        // U8_NEXT advances `index` itself and gives a negative character for an ill-formed
        // sequence.
        if (character < 0) return false;
    }
    return true;
}

}  // namespace

KeyringAPIKeyStore::KeyringAPIKeyStore() : KeyringAPIKeyStore(LaunchMode::process().isTesting) {}

KeyringAPIKeyStore::KeyringAPIKeyStore(bool isTestRun)
    : keyring_(applicationId), item_{applicationId, account}, isTestRun_(isTestRun) {}

std::optional<std::string> KeyringAPIKeyStore::load() const {
    // Returns before the keyring is asked for anything.
    if (isTestRun_) return std::nullopt;
    auto key = keyring_.load(item_);
    if (!key || key->empty() || !isValidUtf8(*key)) return std::nullopt;
    return key;
}

bool KeyringAPIKeyStore::save(const std::optional<std::string>& key) const {
    // An empty key is never stored: saving one removes the item, and the result is then that of
    // the removal.
    if (!key || key->empty()) return remove();
    return keyring_.save(item_, label, *key);
}

bool KeyringAPIKeyStore::remove() const { return keyring_.remove(item_); }

}  // namespace quorvel
