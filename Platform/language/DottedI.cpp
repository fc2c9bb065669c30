#include "Platform/language/DottedI.hpp"

#include <utility>

namespace quorvel::platform::DottedI {
namespace {

// Every replaced sequence holds one of these bytes: the lead byte of ı and İ (U+0130, U+0131) or of
// the combining dot above (U+0307).
bool mayChange(std::string_view utf8) { return utf8.find_first_of("\xC4\xCC") != std::string_view::npos; }

}  // namespace

std::string plain(std::string_view utf8) {
    std::string text(utf8);
    if (!mayChange(utf8)) return text;
    for (const Replacement& replacement : replacements) {
        for (std::size_t at = text.find(replacement.from); at != std::string::npos;
             at = text.find(replacement.from, at + replacement.to.size())) {
            text.replace(at, replacement.from.size(), replacement.to);
        }
    }
    return text;
}

void makePlain(icu::UnicodeString& text) {
    static const auto inUtf16 = [] {
        const auto convert = [](std::string_view utf8) {
            return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
        };
        std::array<std::pair<icu::UnicodeString, icu::UnicodeString>, replacements.size()> converted;
        for (std::size_t i = 0; i < replacements.size(); ++i)
            converted[i] = {convert(replacements[i].from), convert(replacements[i].to)};
        return converted;
    }();
    for (const auto& [from, to] : inUtf16) {
        if (text.indexOf(from) >= 0) text.findAndReplace(from, to);
    }
}

}  // namespace quorvel::platform::DottedI
