#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel {

// Which speech model to download and use; stored by its case name.
enum class SpeechModelChoice { accurate, compact };

inline constexpr std::array<SpeechModelChoice, 2> allSpeechModelChoices{SpeechModelChoice::accurate,
                                                                        SpeechModelChoice::compact};

// "accurate" or "compact".
std::string_view caseName(SpeechModelChoice choice);
// Exactly the case name of a case, else none.
std::optional<SpeechModelChoice> fromSpeechModelChoiceCaseName(std::string_view name);
// The model variant the choice selects.
std::string_view modelVariant(SpeechModelChoice choice);
// "Accurate" or "Compact".
std::string_view displayName(SpeechModelChoice choice);
// The model's name, its download size and what it is good at.
std::string_view displayDetail(SpeechModelChoice choice);

}  // namespace quorvel
