#include "Quorvel/capture/ImportError.hpp"

#include <utility>

namespace quorvel {

namespace {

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
    }
    return "\u201C" + fileName + "\u201D" + tail;
}

}  // namespace

ImportError::ImportError(Case errorCase, std::string fileName, std::error_code reason)
    : UserFacingError(describe(errorCase, fileName, reason)), case_(errorCase), fileName_(std::move(fileName)) {}

ImportError ImportError::unsupported(std::string fileName) { return {Case::unsupported, std::move(fileName)}; }
ImportError ImportError::noAudio(std::string fileName) { return {Case::noAudio, std::move(fileName)}; }
ImportError ImportError::unreadable(std::string fileName) { return {Case::unreadable, std::move(fileName)}; }
ImportError ImportError::noSpace(std::string fileName) { return {Case::noSpace, std::move(fileName)}; }
ImportError ImportError::notStored(std::string fileName, std::error_code reason) {
    return {Case::notStored, std::move(fileName), reason};
}

}  // namespace quorvel
