#pragma once

#include <optional>
#include <string>

#include "Quorvel/app/APIKeyStore.hpp"

namespace quorvel::testing {

// A store that holds its key in memory and counts the reads.
class MemoryKeyStore final : public APIKeyStore {
public:
    std::optional<std::string> load() const override {
        ++reads;
        return key;
    }
    bool save(const std::optional<std::string>& newKey) const override {
        key = newKey && !newKey->empty() ? newKey : std::nullopt;
        return true;
    }
    bool remove() const override { return save(std::nullopt); }

    mutable std::optional<std::string> key;
    mutable int reads = 0;
};

}  // namespace quorvel::testing
