/*
 * Chooses between remote and on-device insights, so that a failed remote attempt turns into a note
 * instead of an error. The attempt turns exceptions and empty results alike into a failure text,
 * and the service then runs the local generator and wraps that text in the stored note.
 */
#include "QuorvelKit/text/InsightsService.hpp"

#include <exception>
#include <optional>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {
namespace {

// The remote insights, or the description of why there are none.
struct RemoteAttempt {
    std::optional<MeetingInsights> insights;
    std::string failure;
};

RemoteAttempt attempt(const RemoteInsightsGenerating& remote, const MeetingTranscript& transcript) {
    try {
        auto insights = remote.generate(transcript);
        // A summary of nothing but whitespace counts as a failure, so key points or topics that
        // came with it are dropped too.
        if (Unicode::trimmed(insights.summary).empty())
            return {std::nullopt, std::string(InsightsService::emptyResult)};
        return {std::move(insights), {}};
    } catch (const UserFacingError& error) {
        return {std::nullopt, error.description()};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    } catch (...) {
        return {std::nullopt, "an unknown error occurred"};
    }
}

}  // namespace

InsightsResult InsightsService::generate(const MeetingTranscript& transcript) const {
    // Without a remote or any speech nothing was attempted, hence no note.
    if (remote == nullptr || transcript.hasNoSpeech()) return {local.generate(transcript), std::nullopt};
    auto result = attempt(*remote, transcript);
    if (result.insights) return {std::move(*result.insights), std::nullopt};
    return {local.generate(transcript), fallbackNote(result.failure)};
}

std::string InsightsService::fallbackNote(std::string_view errorDescription) {
    return "Claude couldn't write this summary (" + std::string(errorDescription) +
           "), so Quorvel used its on-device summary.";
}

}  // namespace quorvel
