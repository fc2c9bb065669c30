/*
 * Holds one database value in a variant whose active alternative is its kind. The named factories
 * choose the kind, and storage() lets binding and hashing visit it.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "QuorvelKit/library/Bytes.hpp"

namespace quorvel {

// One value as SQLite stores it: NULL, a 64-bit integer, a double, UTF-8 text or a blob.
class SQLValue {
public:
    // Comes first in the variant, so a default-constructed value is NULL.
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Storage = std::variant<Null, std::int64_t, double, std::string, Bytes>;

    SQLValue() = default;
    static SQLValue null() { return SQLValue(); }
    // The index picks the alternative by position, so the numbers in these factories must follow
    // the order of Storage.
    static SQLValue integer(std::int64_t value) { return SQLValue(Storage(std::in_place_index<1>, value)); }
    static SQLValue real(double value) { return SQLValue(Storage(std::in_place_index<2>, value)); }
    static SQLValue text(std::string value) { return SQLValue(Storage(std::in_place_index<3>, std::move(value))); }
    static SQLValue blob(Bytes value) { return SQLValue(Storage(std::in_place_index<4>, std::move(value))); }

    const Storage& storage() const { return storage_; }

    // Kinds are compared before contents, so the integer 1 and the real 1.0 differ. NULL equals
    // NULL here, unlike in SQL.
    bool operator==(const SQLValue&) const = default;

private:
    // Private, so other code has to name the kind through a factory.
    explicit SQLValue(Storage storage) : storage_(std::move(storage)) {}

    Storage storage_;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::SQLValue> {
    std::size_t operator()(const quorvel::SQLValue& value) const noexcept;
};
