#include "QuorvelKit/library/Speaker.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

namespace {

// Digits of any script, fractions and numeral letters all have a numeric type.
bool isNumberCharacter(std::string_view text, std::size_t offset) {
    UChar32 codePoint = 0;
    auto index = static_cast<int32_t>(offset);
    U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), codePoint);
    return codePoint >= 0 && u_getIntPropertyValue(codePoint, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) throw std::runtime_error("ICU character break iterator unavailable");
        return created;
    }();
    return *iterator;
}

// Byte offset of the first user-perceived character that is a number, or the text's size.
std::size_t firstNumberCharacter(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utext, status);
    std::size_t found = text.size();
    if (U_SUCCESS(status)) {
        for (int32_t start = breaks.first();
             start != icu::BreakIterator::DONE && start < static_cast<int32_t>(text.size()); start = breaks.next()) {
            if (isNumberCharacter(text, static_cast<std::size_t>(start))) {
                found = static_cast<std::size_t>(start);
                break;
            }
        }
    }
    // Detach the iterator before the text it points into goes away.
    breaks.setText(icu::UnicodeString());
    utext_close(utext);
    if (U_FAILURE(status)) throw std::runtime_error("ICU character breaks failed");
    return found;
}

}  // namespace

std::string Speaker::defaultName(std::string_view key) {
    const std::string_view rest = key.substr(firstNumberCharacter(key));
    if (rest.empty()) return "Speaker";
    return "Speaker " + std::string(rest);
}

void to_json(nlohmann::json& json, const Speaker& speaker) {
    json = {{"meetingID", speaker.meetingID},
            {"key", speaker.key},
            {"name", speaker.name},
            {"isUserNamed", speaker.isUserNamed},
            {"isRecognized", speaker.isRecognized},
            {"colorIndex", speaker.colorIndex}};
    json_fields::putOptional(json, "embedding", speaker.embedding);
}

void from_json(const nlohmann::json& json, Speaker& speaker) {
    using namespace json_fields;
    speaker = Speaker{
        field<Uuid>(json, "meetingID"),
        field<std::string>(json, "key"),
        field<std::string>(json, "name"),
        field<bool>(json, "isUserNamed"),
        field<bool>(json, "isRecognized"),
        field<int>(json, "colorIndex"),
        optionalField<std::vector<float>>(json, "embedding"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Speaker>::operator()(const quorvel::Speaker& speaker) const noexcept {
    return quorvel::hashFields(speaker.meetingID, speaker.key, speaker.name, speaker.isUserNamed, speaker.isRecognized,
                               speaker.colorIndex, speaker.embedding);
}
