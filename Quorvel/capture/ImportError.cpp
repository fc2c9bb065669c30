/*
 * Composes the sentence that explains a failed import. Each factory picks a case, and the private
 * constructor has the text built for the base class while it keeps the case and the file name for
 * callers that branch on them. Only notStored takes a system error, whose message goes into the
 * text and isn't kept separately.
 */
#include "Quorvel/capture/ImportError.hpp"

#include <utility>

namespace quorvel {

namespace {

// Puts the quoted name before a tail chosen by the case, which is why the tails begin with a
// space: noAudio with "talk.mp4" gives “talk.mp4” has no audio track. `reason` is read for
// notStored alone.
std::string describe(ImportError::Case errorCase, const std::string& fileName, const std::error_code& reason) {
    std::string tail;
    switch (errorCase) {
        case ImportError::Case::unsupported:
            tail = " isn't an audio or video file Quorvel can read.";
            break;
        case ImportError::Case::noAudio:
            tail = " has no audio track.";
            break;
        case ImportError::Case::unreadable:
            tail = " couldn't be read.";
            break;
        case ImportError::Case::noSpace:
            tail = " couldn't be added to the library: there's no space left on the disk.";
            break;
        case ImportError::Case::notStored:
            tail = " couldn't be added to the library (" + reason.message() + ").";
            break;
        case ImportError::Case::incomplete:
            tail = " seems incomplete: it is still being written, or holds less than it says. Import it again "
                   "once it has been copied in full.";
            break;
    }
    return "\u201C" + fileName + "\u201D" + tail;
}

}  // namespace

// The base class is initialised before the members, so the text is built while `fileName` still
// holds the name; the move comes last.
ImportError::ImportError(Case errorCase, std::string fileName, std::error_code reason)
    : UserFacingError(describe(errorCase, fileName, reason)), case_(errorCase), fileName_(std::move(fileName)) {}

ImportError ImportError::unsupported(std::string fileName) { return {Case::unsupported, std::move(fileName)}; }
ImportError ImportError::noAudio(std::string fileName) { return {Case::noAudio, std::move(fileName)}; }
ImportError ImportError::unreadable(std::string fileName) { return {Case::unreadable, std::move(fileName)}; }
ImportError ImportError::noSpace(std::string fileName) { return {Case::noSpace, std::move(fileName)}; }
ImportError ImportError::notStored(std::string fileName, std::error_code reason) {
    return {Case::notStored, std::move(fileName), reason};
}
ImportError ImportError::incomplete(std::string fileName) { return {Case::incomplete, std::move(fileName)}; }

// Rethrows in order to inspect the type. `error` must hold an exception, since rethrowing a null
// pointer is undefined. Other ImportError cases and other exceptions give false.
bool ImportError::isIncomplete(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportError& failure) {
        return failure.errorCase() == Case::incomplete;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvel
