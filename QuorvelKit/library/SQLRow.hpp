#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Uuid.hpp"

struct sqlite3_stmt;

namespace quorvel {

// The current result row of a running query; valid only inside the query's mapping function.
// Columns are 0-based. Readers named after a C++ keyword carry a "Value" suffix.
class SQLRow {
public:
    explicit SQLRow(sqlite3_stmt* statement) : statement_(statement) {}

    bool isNull(int column) const;
    std::int64_t int64(int column) const;  // NULL reads 0
    int intValue(int column) const;        // NULL reads 0
    double doubleValue(int column) const;  // NULL reads 0
    std::optional<double> optionalDouble(int column) const;
    std::string string(int column) const;  // NULL reads ""
    std::optional<std::string> optionalString(int column) const;
    bool boolValue(int column) const;  // the integer is not 0
    Date date(int column) const;       // NULL reads 1970-01-01
    std::optional<Date> optionalDate(int column) const;
    Uuid uuid(int column) const;  // NULL or unparsable text gives a fresh random identifier
    std::optional<Bytes> data(int column) const;
    // The blob's bytes without a copy, valid until the query moves on; empty for NULL.
    std::span<const std::uint8_t> blob(int column) const;

private:
    sqlite3_stmt* statement_;
};

}  // namespace quorvel
