#include "Quorvel/capture/ImportError.hpp"

#include <utility>

namespace quorvel {

namespace {

std::string describe(ImportError::Case errorCase, const std::string& fileName) {
    const char* tail = "";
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
    }
    return "\u201C" + fileName + "\u201D" + tail;
}

}  // namespace

ImportError::ImportError(Case errorCase, std::string fileName)
    : UserFacingError(describe(errorCase, fileName)), case_(errorCase), fileName_(std::move(fileName)) {}

ImportError ImportError::unsupported(std::string fileName) { return {Case::unsupported, std::move(fileName)}; }
ImportError ImportError::noAudio(std::string fileName) { return {Case::noAudio, std::move(fileName)}; }
ImportError ImportError::unreadable(std::string fileName) { return {Case::unreadable, std::move(fileName)}; }

}  // namespace quorvel
