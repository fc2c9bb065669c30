/*
 * Sorts a captured exception by rethrowing it and seeing which handler takes it, once for the text
 * to show and once for whether it was a cancellation. The text function has no case of its own for
 * the recognition and diarization cancellations, so a caller asks about cancellation first, as
 * MeetingProcessor::endWithError does.
 */
#include "Quorvel/speech/ErrorText.hpp"

#include <system_error>

#include "Platform/audio/CaptureError.hpp"
#include "Platform/http/HttpError.hpp"
#include "Platform/hub/ModelHubError.hpp"
#include "Platform/media/AudioLoadError.hpp"
#include "Platform/media/MediaError.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/ThreadStartError.hpp"
#include "Platform/speech/diarization/DiarizationCancelled.hpp"
#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

std::string errorText(const std::exception_ptr& error) {
    try {
        // The pointer must hold an exception: rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const UserFacingError& failure) {
        return failure.description();
    } catch (const platform::ModelHubError& failure) {
        return failure.what();
    } catch (const platform::HttpError& failure) {
        return failure.what();
    } catch (const platform::ModelLoadError& failure) {
        return failure.what();
    } catch (const platform::AudioLoadError& failure) {
        return failure.what();
    } catch (const platform::MediaError& failure) {
        return failure.what();
    } catch (const platform::CaptureError& failure) {
        return failure.what();
    } catch (const platform::ThreadStartError& failure) {
        // Handlers are tried in order, so the project's own types have to stay above
        // std::system_error and the catch-all; below them, a type derived from std::system_error
        // would lose its own wording.
        return failure.what();
    } catch (const std::system_error& failure) {
        // The system's reason, without the library's wording or the paths it adds (std::filesystem).
        return failure.code().message();
    } catch (...) {
        // What a library says of its own failure (libtorch, libstdc++) is for its developers.
        return std::string(genericErrorText);
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::RecognitionCancelled&) {
        return true;
    } catch (const platform::DiarizationCancelled&) {
        return true;
    } catch (const platform::ModelHubError& failure) {
        // Hub errors share one type, so the kind tells a stopped download from a failed one.
        return failure.kind() == platform::ModelHubError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvel
