/*
 * Lets callers pass plain C++ values where a statement needs SQLValues. The constructors are
 * implicit, so a braced list of mixed types becomes SQLParameters, and the database later reads
 * each one through sqlValue().
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/SQLValue.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// A statement parameter: any value that binds as an SQLValue. An absent optional binds NULL.
class SQLBindable {
public:
    // The value keeps its default, which is NULL.
    SQLBindable(std::nullopt_t) {}
    SQLBindable(SQLValue value) : value_(std::move(value)) {}
    SQLBindable(std::string_view text) : value_(SQLValue::text(std::string(text))) {}
    SQLBindable(const std::string& text) : value_(SQLValue::text(text)) {}
    SQLBindable(std::string&& text) : value_(SQLValue::text(std::move(text))) {}
    // Without this overload a string literal would turn into a bool, since that built-in pointer
    // conversion beats one to a string class, and 1 would be stored. The pointer must not be null.
    SQLBindable(const char* text) : value_(SQLValue::text(text)) {}
    // Unsigned types do not match, as their upper values may not fit a signed 64-bit integer.
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) SQLBindable(T value)
        : value_(SQLValue::integer(static_cast<std::int64_t>(value))) {}
    SQLBindable(bool value) : value_(SQLValue::integer(value ? 1 : 0)) {}
    SQLBindable(double value) : value_(SQLValue::real(value)) {}
    SQLBindable(const Bytes& bytes) : value_(SQLValue::blob(bytes)) {}
    SQLBindable(Bytes&& bytes) : value_(SQLValue::blob(std::move(bytes))) {}
    // Stored as a real number of seconds, the form SQLRow::date reads back.
    SQLBindable(Date date) : value_(SQLValue::real(date.secondsSince1970())) {}
    SQLBindable(const Uuid& uuid) : value_(SQLValue::text(uuid.string())) {}
    template <class T>
    SQLBindable(const std::optional<T>& value) {
        // Converts the content by its own constructor: an optional int of 5 becomes the integer 5.
        if (value) value_ = SQLBindable(*value).sqlValue();
    }

    const SQLValue& sqlValue() const { return value_; }

private:
    SQLValue value_;
};

// Parameters bind in order to the statement's markers 1, 2, ...
using SQLParameters = std::vector<SQLBindable>;

}  // namespace quorvel
