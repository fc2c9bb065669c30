#pragma once

#include <exception>
#include <string>
#include <system_error>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// Why a file could not be imported; the description names the file between typographic quotes.
class ImportError : public UserFacingError {
public:
    enum class Case { unsupported, noAudio, unreadable, noSpace, notStored, incomplete };

    static ImportError unsupported(std::string fileName);
    static ImportError noAudio(std::string fileName);
    static ImportError unreadable(std::string fileName);
    // The file could not be written into the library: the disk is full, or the system's `reason`.
    static ImportError noSpace(std::string fileName);
    static ImportError notStored(std::string fileName, std::error_code reason);
    // The file is still being written, or holds less than it says it does.
    static ImportError incomplete(std::string fileName);

    // Whether `error` is an ImportError of the incomplete case.
    static bool isIncomplete(const std::exception_ptr& error);

    Case errorCase() const { return case_; }
    // The source's last path component, as on disk.
    const std::string& fileName() const { return fileName_; }

private:
    ImportError(Case errorCase, std::string fileName, std::error_code reason = {});

    Case case_;
    std::string fileName_;
};

}  // namespace quorvel
