#include "Quorvel/app/SpeechModelChoice.hpp"

#include "QuorvelKit/library/CaseNames.hpp"

namespace quorvel {

std::string_view caseName(SpeechModelChoice choice) {
    switch (choice) {
        case SpeechModelChoice::accurate:
            return "accurate";
        case SpeechModelChoice::compact:
            return "compact";
    }
    return "accurate";
}

std::optional<SpeechModelChoice> fromSpeechModelChoiceCaseName(std::string_view name) {
    return caseNamed(allSpeechModelChoices, name);
}

std::string_view modelVariant(SpeechModelChoice choice) {
    switch (choice) {
        case SpeechModelChoice::accurate:
            return "openai_whisper-large-v3-v20240930_626MB";
        case SpeechModelChoice::compact:
            return "openai_whisper-base";
    }
    return "openai_whisper-large-v3-v20240930_626MB";
}

std::string_view choiceTitle(SpeechModelChoice choice) {
    return choice == SpeechModelChoice::compact ? "Compact" : "Accurate";
}

std::string_view choiceDetail(SpeechModelChoice choice) {
    // The recognizer's weights (fp16 and fp32 safetensors) with its tokenizer and configuration.
    return choice == SpeechModelChoice::compact ? "Whisper Base · about 290 MB download · faster, less accurate"
                                                : "Whisper Large v3 Turbo · about 1.6 GB download · best accuracy";
}

}  // namespace quorvel
