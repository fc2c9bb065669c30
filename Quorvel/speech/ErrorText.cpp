#include "Quorvel/speech/ErrorText.hpp"

#include "Platform/hub/ModelHubError.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/diarization/DiarizationCancelled.hpp"
#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "The operation couldn't be completed.";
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
        return failure.kind() == platform::ModelHubError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvel
