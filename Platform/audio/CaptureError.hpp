#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

// Capture and mixdown failures, with the text the user sees as `what()`.
class CaptureError : public std::runtime_error {
public:
    enum class Kind { exportFailed, noMicrophone, microphoneDenied, nothingRecorded, noSpace };

    static CaptureError exportFailed(const std::string& detail);
    // The disk is full; the session's files are kept for the recovery at a later start.
    static CaptureError noSpace();
    static CaptureError noMicrophone();
    static CaptureError microphoneDenied();
    static CaptureError nothingRecorded();

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

private:
    CaptureError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

}  // namespace quorvel::platform
