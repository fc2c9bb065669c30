/*
 * Maps each speech model choice to its stored name, its model variant and the texts shown to the
 * user. The switches fall back to the accurate model for a value outside the enum.
 */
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
    // Searches only the cases listed in allSpeechModelChoices, so a new case must be added there
    // too or its stored name will not be read back.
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

std::string_view displayName(SpeechModelChoice choice) {
    // Anything but compact reads as accurate, so a third case would need its own branch here and
    // in displayDetail().
    return choice == SpeechModelChoice::compact ? "Compact" : "Accurate";
}

std::string_view displayDetail(SpeechModelChoice choice) {
    // The sizes of the files downloaded: the accurate model's weights are half-precision (1.6 GB), the
    // compact model's single-precision (290 MB).
    return choice == SpeechModelChoice::compact
               ? "Whisper Base \u00b7 about 290 MB download \u00b7 faster, less accurate"
               : "Whisper Large v3 Turbo \u00b7 about 1.6 GB download \u00b7 best accuracy";
}

}  // namespace quorvel
