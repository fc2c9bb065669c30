#pragma once

#include <optional>
#include <string>

namespace quorvel {

// Where the user's Anthropic API key is kept. Nothing caches the key: whoever needs to know whether one
// is stored asks again.
class APIKeyStore {
public:
    virtual ~APIKeyStore() = default;

    // The stored key as it was saved, or none: no key, one that cannot be read, is not UTF-8 or is empty.
    virtual std::optional<std::string> load() const = 0;
    // Stores `key` exactly as given, replacing the earlier one; no text or an empty text removes the key.
    // Returns whether the store now holds what was asked; on failure the earlier key is kept.
    virtual bool save(const std::optional<std::string>& key) const = 0;
    // Removes the stored key; returns whether no key is left.
    virtual bool remove() const = 0;
};

}  // namespace quorvel
