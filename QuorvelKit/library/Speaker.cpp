/*
 * Gives a speaker a default name derived from its key, converts speakers to and from JSON, and
 * hashes them field by field.
 */
#include "QuorvelKit/library/Speaker.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

// Keeps everything from the first number character on: the key "S12" gives "Speaker 12", and "a1b"
// gives "Speaker 1b". A key without one, or an empty key, gives plain "Speaker".
std::string Speaker::defaultName(std::string_view key) {
    // Digits of any script, fractions and numeral letters all count as a number character.
    const auto boundaries = Unicode::characterBoundaries(key);
    // The last boundary is the end of the key and starts no character, so the loop stops before
    // it.
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view rest = key.substr(boundaries[i]);
        if (Unicode::isNumber(Unicode::firstCodePoint(rest))) return "Speaker " + std::string(rest);
    }
    return "Speaker";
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
    // The values go in by position, so their order matters: swapping the two bools would still
    // compile. The target is assigned only after every field has been read, so an exception leaves
    // it unchanged.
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
    // Hash only fields that equality compares; otherwise two equal speakers could get different
    // hashes.
    return quorvel::hashFields(speaker.meetingID, speaker.key, speaker.name, speaker.isUserNamed, speaker.isRecognized,
                               speaker.colorIndex, speaker.embedding);
}
