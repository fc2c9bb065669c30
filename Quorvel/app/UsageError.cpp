/*
 * Builds the message for an unknown option, with a hint on opening files named like one.
 */
#include "Quorvel/app/UsageError.hpp"

namespace quorvel {

UsageError UsageError::unknownOption(const std::string& argument) {
    return UsageError("unknown option \u201c" + argument +
                      "\u201d (a file whose name begins with \u201c-\u201d can be opened after \u201c--\u201d)");
}

}  // namespace quorvel
