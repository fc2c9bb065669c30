#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"

#include <utility>

#include "Quorvel/selftest-backends/ScriptedDiarizer.hpp"
#include "Quorvel/selftest-backends/ScriptedRecognizer.hpp"

namespace quorvel::ScriptedSpeech {

SpeechEngine::Backends backends(std::shared_ptr<const SampleDialogue> dialogue, std::string hubBaseUrl) {
    return {std::move(hubBaseUrl),
            [dialogue](const std::filesystem::path& folder) -> std::unique_ptr<platform::SpeechRecognizer> {
                return std::make_unique<ScriptedRecognizer>(dialogue, folder);
            },
            [dialogue](const platform::DiarizerModels&) -> std::unique_ptr<Diarizer> {
                return std::make_unique<ScriptedDiarizer>(dialogue);
            }};
}

}  // namespace quorvel::ScriptedSpeech
