/*
 * Pairs each failure kind with one fixed English sentence, which becomes the exception's what()
 * text, and keeps the kind itself for callers to branch on. The sentence depends on the kind
 * alone, so nothing of the failing request can slip into it.
 */
#include "Platform/hub/ModelHubError.hpp"

namespace quorvel::platform {

namespace {

const char* describe(ModelHubError::Kind kind) {
    switch (kind) {
        case ModelHubError::Kind::unreachable:
            // The shared texts are views of whole string literals, so data() ends in the zero that
            // a const char* reader needs; a view of part of a text would not.
            return ModelHubError::unreachableText.data();
        case ModelHubError::Kind::certificatesMissing:
            return ModelHubError::certificatesMissingText.data();
        case ModelHubError::Kind::interrupted:
            return "The model download was interrupted. Check your internet connection and try again.";
        case ModelHubError::Kind::fileNotFound:
            return "The model hub has no such model file.";
        case ModelHubError::Kind::accessRefused:
            return "The model hub refused access to the model.";
        case ModelHubError::Kind::unexpectedResponse:
            return "The model hub sent an unexpected reply.";
        case ModelHubError::Kind::unsafePath:
            return "The model's file names are not valid.";
        case ModelHubError::Kind::fileFailed:
            return "The model files couldn't be saved.";
        case ModelHubError::Kind::cancelled:
            return "The model download was cancelled.";
    }
    // Reached only by a value outside the enumerators. With no default above, compilers can warn
    // when a new kind has no sentence.
    return "The model download failed.";
}

}  // namespace

ModelHubError::ModelHubError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

}  // namespace quorvel::platform
