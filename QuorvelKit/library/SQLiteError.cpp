/*
 * Builds the database errors. Each factory fixes the kind and whether the statement is kept; the
 * constructor then has describe compose the user's text and stores the raw parts beside it.
 */
#include "QuorvelKit/library/SQLiteError.hpp"

#include <algorithm>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

namespace {

// Long statements are cut so the message stays readable.
constexpr std::size_t shownSQLCharacters = 120;

// Cuts at a character boundary, so a multi-byte character is never split. A text of 3 characters
// has boundaries 0 to 3, so a count of 120 is limited to index 3 and the whole text is returned.
// The list must hold at least one entry, or the subtraction would wrap around.
std::string firstCharacters(const std::string& text, std::size_t count) {
    const auto boundaries = Unicode::characterBoundaries(text);
    return text.substr(0, boundaries[std::min(count, boundaries.size() - 1)]);
}

std::string describe(SQLiteError::Kind kind, const std::string& message, const std::optional<std::string>& sql) {
    const std::string shown = sql ? firstCharacters(*sql, shownSQLCharacters) : std::string();
    switch (kind) {
        case SQLiteError::Kind::open:
            return "Could not open the database: " + message;
        case SQLiteError::Kind::prepare:
            return "Database statement failed (" + message + "): " + shown;
        // Reads arrive here too, since forEachRow raises this kind for any statement that fails
        // while stepping.
        case SQLiteError::Kind::step:
            return "Database write failed (" + message + "): " + shown;
        case SQLiteError::Kind::bind:
            return "Database value could not be stored: " + message;
    }
    return message;
}

}  // namespace

// The base class is initialized before the members, so describe still sees the message and
// statement before they are moved away.
SQLiteError::SQLiteError(Kind kind, std::string message, std::optional<std::string> sql)
    : UserFacingError(describe(kind, message, sql)), kind_(kind), message_(std::move(message)), sql_(std::move(sql)) {}

SQLiteError SQLiteError::open(const std::string& message) { return SQLiteError(Kind::open, message, std::nullopt); }

SQLiteError SQLiteError::prepare(const std::string& message, const std::string& sql) {
    return SQLiteError(Kind::prepare, message, sql);
}

SQLiteError SQLiteError::step(const std::string& message, const std::string& sql) {
    return SQLiteError(Kind::step, message, sql);
}

SQLiteError SQLiteError::bind(const std::string& message) { return SQLiteError(Kind::bind, message, std::nullopt); }

}  // namespace quorvel
