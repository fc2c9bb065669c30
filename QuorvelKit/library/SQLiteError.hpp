#pragma once

#include <optional>
#include <string>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// The one error of the library database; its description is what the user sees.
class SQLiteError : public UserFacingError {
public:
    enum class Kind { open, prepare, step, bind };

    static SQLiteError open(const std::string& message);
    static SQLiteError prepare(const std::string& message, const std::string& sql);
    static SQLiteError step(const std::string& message, const std::string& sql);
    static SQLiteError bind(const std::string& message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The statement that failed, for prepare and step errors.
    const std::optional<std::string>& sql() const { return sql_; }

private:
    SQLiteError(Kind kind, std::string message, std::optional<std::string> sql);

    Kind kind_;
    std::string message_;
    std::optional<std::string> sql_;
};

}  // namespace quorvel
