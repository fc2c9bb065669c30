/*
 * Hashes an SQLValue in step with its equality, so that it can be a key in unordered containers.
 * The visitor hashes the content, and the kind is mixed in afterwards.
 */
#include "QuorvelKit/library/SQLValue.hpp"

#include <string_view>

namespace {

struct StorageHash {
    std::size_t operator()(const quorvel::SQLValue::Null&) const { return 0; }
    std::size_t operator()(std::int64_t value) const { return std::hash<std::int64_t>{}(value); }
    // Zero and negative zero compare equal, so they must hash alike.
    std::size_t operator()(double value) const { return std::hash<double>{}(value == 0 ? 0.0 : value); }
    std::size_t operator()(const std::string& value) const { return std::hash<std::string>{}(value); }
    std::size_t operator()(const quorvel::Bytes& value) const {
        // Views the bytes in place, so hashing a large blob copies nothing.
        const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
        return std::hash<std::string_view>{}(bytes);
    }
};

}  // namespace

std::size_t std::hash<quorvel::SQLValue>::operator()(const quorvel::SQLValue& value) const noexcept {
    const auto& storage = value.storage();
    // The index separates equal contents of different kinds: the text "a" and a blob of that same
    // byte hash alike in the visitor, then differ by adding 3 or 4.
    return std::visit(StorageHash{}, storage) * 31 + storage.index();
}
