/*
 * Pairs each kind of capture failure with its complete message, so that callers throw a ready-made
 * error instead of wording their own.
 */
#include "Platform/audio/CaptureError.hpp"

namespace quorvel::platform {

// The detail ends the sentence unchanged, so it brings its own full stop.
CaptureError CaptureError::exportFailed(const std::string& detail) {
    return {Kind::exportFailed, "The recording couldn't be saved: " + detail};
}

// Promises that the recording is kept, so it fits only failures that leave the captured files in
// place.
CaptureError CaptureError::noSpace() {
    return {Kind::noSpace,
            "The recording couldn't be saved: there's no space left on the disk. It's kept and will be recovered when "
            "Quorvel next starts with enough space."};
}

CaptureError CaptureError::noMicrophone() { return {Kind::noMicrophone, "No microphone is available."}; }

CaptureError CaptureError::microphoneDenied() {
    return {Kind::microphoneDenied,
            "Quorvel isn't allowed to use the microphone. Turn it on in your system's privacy settings."};
}

CaptureError CaptureError::nothingRecorded() { return {Kind::nothingRecorded, "Nothing was recorded."}; }

}  // namespace quorvel::platform
