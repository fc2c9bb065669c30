/*
 * Turns text into token ids and back with a byte-level BPE vocabulary read from a JSON file.
 * load() fills the tables between byte strings and ids and the ranks of the merges, and refuses
 * data the other methods could not work with. encode() cuts text into pieces with a regular
 * expression and merges each piece's bytes by rank; decode() joins the tokens' raw bytes and
 * repairs the UTF-8 once at the end.
 */
#include "Platform/speech/whisper/WhisperTokenizer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "Platform/speech/ModelJson.hpp"
#include "Platform/speech/ModelLoadError.hpp"

namespace quorvel::platform {
namespace {

// GPT-2's pre-tokenizer: contractions, letters, digits and other symbols each with an optional
// leading space, and runs of white space.
constexpr const char* pretokenPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Byte-level BPE writes every byte as one printable character; this maps those characters back.
std::unordered_map<char32_t, unsigned char> unicodeToByte() {
    std::unordered_map<char32_t, unsigned char> result;
    // Bytes without a printable form take the code points from 256 up, in byte order: the 33 bytes
    // 0 to 32 come first, so a space (32) is written as 256 + 32 = 288.
    int shifted = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        result[printable ? static_cast<char32_t>(byte) : static_cast<char32_t>(256 + shifted++)] =
            static_cast<unsigned char>(byte);
    }
    return result;
}

// Steps by code point and gives nothing if one of them is outside the alphabet, so a bad entry is
// never read in part.
std::optional<std::string> tokenText(const std::string& written,
                                     const std::unordered_map<char32_t, unsigned char>& alphabet) {
    const auto unicode = icu::UnicodeString::fromUTF8(written);
    std::string bytes;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const auto found = alphabet.find(static_cast<char32_t>(unicode.char32At(i)));
        if (found == alphabet.end()) return std::nullopt;
        bytes.push_back(static_cast<char>(found->second));
    }
    return bytes;
}

bool isWellFormed(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past the character it read and sets c negative for an ill-formed one.
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// ICU replaces each maximal subpart of an ill-formed sequence with one U+FFFD, as Python's
// bytes.decode(errors="replace") does.
std::string wellFormed(std::string bytes) {
    if (isWellFormed(bytes)) return bytes;
    std::string text;
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);
    return text;
}

// The length of the left part keeps pairs with the same joined bytes apart: "a" + "bc" gives
// 1:abc, "ab" + "c" gives 2:abc.
std::string mergeKey(const std::string& left, const std::string& right) {
    return std::to_string(left.size()) + ':' + left + right;
}

}  // namespace

struct WhisperTokenizer::Pattern {
    std::unique_ptr<icu::RegexPattern> regex;
};

// These are defined here, where Pattern is complete, because destroying the unique_ptr to it needs
// the full type.
WhisperTokenizer::WhisperTokenizer() = default;
WhisperTokenizer::~WhisperTokenizer() = default;
WhisperTokenizer::WhisperTokenizer(WhisperTokenizer&&) noexcept = default;
WhisperTokenizer& WhisperTokenizer::operator=(WhisperTokenizer&&) noexcept = default;

WhisperTokenizer WhisperTokenizer::load(const std::filesystem::path& file) {
    // Always throws, so the code after each check can rely on what was checked.
    const auto fail = [&](const std::string& detail) {
        throw ModelLoadError("The tokenizer " + file.string() + " is unusable: " + detail + ".");
    };
    const auto json = ModelJson::readObject(file, "The tokenizer");
    const auto model = json.find("model");
    if (model == json.end() || !model->is_object() || model->value("type", "") != "BPE") fail("it is not BPE");
    const auto vocab = model->find("vocab");
    const auto merges = model->find("merges");
    if (vocab == model->end() || !vocab->is_object()) fail("it has no vocabulary");
    if (merges == model->end() || !merges->is_array()) fail("it has no merges");

    WhisperTokenizer tokenizer;
    const auto alphabet = unicodeToByte();
    // Grows both tables together, so an id valid in one is valid in the other; ids skipped over
    // stay without bytes and not special. The bytes are entered as a key before they are moved
    // away.
    const auto place = [&](int id, std::string bytes, bool special) {
        // The upper bound keeps one stray id from growing the tables without limit.
        if (id < 0 || id > 1'000'000) fail("a token id is out of range");
        if (static_cast<size_t>(id) >= tokenizer.bytesById_.size()) {
            tokenizer.bytesById_.resize(id + 1);
            tokenizer.special_.resize(id + 1, false);
        }
        tokenizer.special_[id] = special;
        if (!special) tokenizer.idByBytes_[bytes] = id;
        tokenizer.bytesById_[id] = std::move(bytes);
    };
    for (const auto& [written, id] : vocab->items()) {
        const auto bytes = tokenText(written, alphabet);
        if (!id.is_number_integer() || !bytes) fail("the vocabulary entry " + written + " is invalid");
        place(id.get<int>(), *bytes, false);
    }
    // A merge's rank is its place in the list, and a lower rank is applied first. emplace keeps
    // the first rank if a pair is listed twice.
    int rank = 0;
    for (const auto& merge : *merges) {
        std::string left, right;
        // A merge is either one string, "left right", or an array of two. The first space can only
        // be the separator because the byte alphabet writes a space as another character.
        if (merge.is_string()) {
            const auto text = merge.get<std::string>();
            const auto space = text.find(' ');
            if (space == std::string::npos) fail("a merge is invalid");
            left = text.substr(0, space);
            right = text.substr(space + 1);
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            left = merge[0].get<std::string>();
            right = merge[1].get<std::string>();
        } else {
            fail("a merge is invalid");
        }
        const auto leftBytes = tokenText(left, alphabet);
        const auto rightBytes = tokenText(right, alphabet);
        if (!leftBytes || !rightBytes) fail("a merge is invalid");
        tokenizer.mergeRank_.emplace(mergeKey(*leftBytes, *rightBytes), rank++);
    }
    // Special tokens go in after the vocabulary, so an id listed in both ends up special and
    // without bytes.
    for (const auto& added : json.value("added_tokens", nlohmann::json::array())) {
        if (!added.is_object() || !added.contains("id") || !added["id"].is_number_integer() ||
            !added.contains("content") || !added["content"].is_string()) {
            fail("an added token is invalid");
        }
        const auto content = added["content"].get<std::string>();
        place(added["id"].get<int>(), {}, true);
        tokenizer.specialByContent_[content] = added["id"].get<int>();
    }
    // encodePiece() starts from single bytes and falls back to them with at(), which would throw
    // if one had no id.
    for (int byte = 0; byte < 256; ++byte) {
        if (!tokenizer.idByBytes_.contains(std::string(1, static_cast<char>(byte)))) fail("a byte has no token");
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    tokenizer.pattern_ = std::make_unique<Pattern>();
    tokenizer.pattern_->regex.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pretokenPattern), parseError, status));
    if (U_FAILURE(status)) fail("the pre-tokenizer pattern does not compile");
    return tokenizer;
}

// A piece that is itself a token needs no merging. Otherwise the neighbours with the lowest rank,
// leftmost on a tie, are joined until no listed pair is left. With (b, c) at rank 0 and (a, b) at
// rank 1, "abc" becomes a, bc, and stays so unless (a, bc) is listed too.
std::vector<int> WhisperTokenizer::encodePiece(const std::string& piece) const {
    if (const auto whole = idByBytes_.find(piece); whole != idByBytes_.end()) return {whole->second};
    std::vector<std::string> parts;
    for (char byte : piece) parts.emplace_back(1, byte);
    while (parts.size() > 1) {
        int bestRank = INT_MAX;
        size_t best = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = mergeRank_.find(mergeKey(parts[i], parts[i + 1]));
            if (found != mergeRank_.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        if (bestRank == INT_MAX) break;
        parts[best] += parts[best + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    std::vector<int> ids;
    for (const auto& part : parts) {
        const auto found = idByBytes_.find(part);
        if (found != idByBytes_.end()) {
            ids.push_back(found->second);
        } else {  // a merge whose result is not in the vocabulary: fall back to its bytes
            for (char byte : part) ids.push_back(idByBytes_.at(std::string(1, byte)));
        }
    }
    return ids;
}

std::vector<int> WhisperTokenizer::encode(std::string_view text) const {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the string instead of copying it, so the string has to outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->regex->matcher(unicode, status));
    std::vector<int> ids;
    // The pattern has branches for letters, digits, other symbols and white space, so the matches
    // leave no character out.
    while (U_SUCCESS(status) && matcher->find(status)) {
        std::string piece;
        matcher->group(status).toUTF8String(piece);
        const auto pieceIds = encodePiece(piece);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
    return ids;
}

std::string WhisperTokenizer::decode(std::span<const int> ids) const {
    std::string bytes;
    // Repair waits until the bytes are joined because a character may be split between tokens: C3
    // in one and A9 in the next make "é", but would give two U+FFFD if repaired one by one.
    for (int id : ids) bytes += tokenBytes(id);
    return wellFormed(std::move(bytes));
}

const std::string& WhisperTokenizer::tokenBytes(int id) const {
    // Static, so that the returned reference stays valid after the call.
    static const std::string none;
    if (id < 0 || static_cast<size_t>(id) >= bytesById_.size()) return none;
    return bytesById_[id];
}

std::optional<int> WhisperTokenizer::specialToken(std::string_view content) const {
    const auto found = specialByContent_.find(std::string(content));
    if (found == specialByContent_.end()) return std::nullopt;
    return found->second;
}

bool WhisperTokenizer::isSpecial(int id) const {
    return id >= 0 && static_cast<size_t>(id) < special_.size() && special_[id];
}

}  // namespace quorvel::platform
