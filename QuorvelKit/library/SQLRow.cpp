/*
 * Reads columns of the statement's current row through SQLite's column functions, which convert to
 * the type asked for instead of failing: the text 12 read as an integer gives 12. The optional
 * readers test isNull first, because the plain ones cannot tell NULL from zero or empty text.
 */
#include "QuorvelKit/library/SQLRow.hpp"

#include <sqlite3.h>

namespace quorvel {

// Ask this before a converting read of the same column, since SQLite leaves the reported type
// undefined after a conversion.
bool SQLRow::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t SQLRow::int64(int column) const { return sqlite3_column_int64(statement_, column); }

// The value should fit an int: the cast keeps only the low bits, so 4294967297 reads as 1.
int SQLRow::intValue(int column) const { return static_cast<int>(int64(column)); }

double SQLRow::doubleValue(int column) const { return sqlite3_column_double(statement_, column); }

std::optional<double> SQLRow::optionalDouble(int column) const {
    if (isNull(column)) return std::nullopt;
    return doubleValue(column);
}

std::string SQLRow::string(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return {};
    // The byte count keeps texts with embedded NUL characters whole.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> SQLRow::optionalString(int column) const {
    if (isNull(column)) return std::nullopt;
    return string(column);
}

bool SQLRow::boolValue(int column) const { return int64(column) != 0; }

Date SQLRow::date(int column) const { return Date(doubleValue(column)); }

std::optional<Date> SQLRow::optionalDate(int column) const {
    if (isNull(column)) return std::nullopt;
    return date(column);
}

Uuid SQLRow::uuid(int column) const {
    if (auto parsed = Uuid::fromString(string(column))) return *parsed;
    // Drawn anew at each call, so two reads of the same unparsable column give different
    // identifiers.
    return Uuid::random();
}

std::optional<Bytes> SQLRow::data(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto bytes = blob(column);
    // Copies the bytes, so the result outlives the row.
    return Bytes(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> SQLRow::blob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    // Asked after the pointer, because fetching the blob may convert the value and change its
    // length.
    const int count = sqlite3_column_bytes(statement_, column);
    // SQLite gives a null pointer for a zero-length blob too; data() tells that apart from NULL.
    if (bytes == nullptr || count <= 0) return {};
    return {bytes, static_cast<std::size_t>(count)};
}

}  // namespace quorvel
