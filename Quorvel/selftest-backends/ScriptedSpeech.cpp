/*
 * Supplies loaders that build a new scripted recognizer or diarizer on each call. Both capture the
 * same shared dialogue, so transcript and speaker turns agree in their times, and the dialogue
 * lives as long as a loader or backend holds it.
 */
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"

#include "Quorvel/selftest-backends/ScriptedDiarizer.hpp"
#include "Quorvel/selftest-backends/ScriptedRecognizer.hpp"

namespace quorvel::ScriptedSpeech {

SpeechEngine::Backends backends(std::shared_ptr<const SampleDialogue> dialogue) {
    return {std::string(platform::ModelHubClient::defaultBaseUrl),
            [dialogue](const std::filesystem::path& folder) -> std::unique_ptr<platform::SpeechRecognizer> {
                return std::make_unique<ScriptedRecognizer>(dialogue, folder);
            },
            [dialogue](const platform::DiarizerModels&) -> std::unique_ptr<Diarizer> {
                return std::make_unique<ScriptedDiarizer>(dialogue);
            },
            false};
}

}  // namespace quorvel::ScriptedSpeech
