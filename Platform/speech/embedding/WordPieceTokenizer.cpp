/*
 * Cuts text into WordPiece tokens and gives their ids. load fills the vocabulary and the special
 * ids from a JSON file, after which the object is only read. encode has words normalize and split
 * the text, then matches each word against the vocabulary from the left, longest piece first.
 * Characters are handled in ICU UTF-16 strings, stepping by whole code points, while words and
 * vocabulary keys are UTF-8. The normalization has to agree with the one the vocabulary was built
 * for, or known words would not be found.
 */
#include "Platform/speech/embedding/WordPieceTokenizer.hpp"

#include "Platform/language/DottedI.hpp"
#include "Platform/speech/ModelJson.hpp"
#include "Platform/speech/ModelLoadError.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvel::platform {
namespace {

bool isWhitespace(UChar32 c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Tab, newline and carriage return are control characters by category but count as whitespace
// here, so they are let through first. Unassigned and private-use code points are dropped along
// with the real controls.
bool isControl(UChar32 c) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE ||
           type == U_UNASSIGNED;
}

// The ASCII ranges take in symbols such as $, + and ~ that Unicode does not class as punctuation,
// so "$5" splits into "$" and "5".
bool isPunctuation(UChar32 c) {
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & U_GC_P_MASK) != 0;
}

// Covers the CJK ideograph blocks only. Kana and Hangul fall outside them, so they stay joined in
// words like letters do.
bool isChinese(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

WordPieceTokenizer WordPieceTokenizer::load(const std::filesystem::path& file) {
    // Builds the exception without throwing it; the callers write the throw themselves.
    const auto fail = [&](const std::string& what) {
        return ModelLoadError("The tokenizer file " + file.string() + " " + what + ".");
    };
    const nlohmann::json document = ModelJson::readObject(file, "The tokenizer file");
    const auto model = document.find("model");
    if (model == document.end() || !model->is_object() || model->value("type", "") != "WordPiece") {
        throw fail("holds no WordPiece model");
    }
    const auto vocabulary = model->find("vocab");
    if (vocabulary == model->end() || !vocabulary->is_object()) throw fail("holds no vocabulary");
    WordPieceTokenizer tokenizer;
    for (const auto& [token, id] : vocabulary->items()) {
        // Ids later index the embedding table, so negative or non-integer ones are refused at
        // load.
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0) throw fail("gives a token an invalid id");
        tokenizer.vocabulary_[token] = id.get<std::int64_t>();
    }
    if (model->contains("continuing_subword_prefix") && (*model)["continuing_subword_prefix"].is_string()) {
        tokenizer.prefix_ = (*model)["continuing_subword_prefix"].get<std::string>();
    }
    // A missing or unsuitable entry leaves the default of 100 characters in place.
    if (model->contains("max_input_chars_per_word") && (*model)["max_input_chars_per_word"].is_number_unsigned()) {
        tokenizer.maxWordCharacters_ = (*model)["max_input_chars_per_word"].get<std::size_t>();
    }
    // Looks up ids in the filled vocabulary, so it can only be used after the loop above.
    auto special = [&](const std::string& token) {
        auto found = tokenizer.vocabulary_.find(token);
        if (found == tokenizer.vocabulary_.end()) throw fail("lacks the token " + token);
        return found->second;
    };
    // The unknown token's name may come from the file, while the two framing tokens have fixed
    // names.
    tokenizer.unknown_ = special(model->value("unk_token", std::string("[UNK]")));
    tokenizer.classify_ = special("[CLS]");
    tokenizer.separator_ = special("[SEP]");
    return tokenizer;
}

std::vector<std::string> WordPieceTokenizer::words(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The dotted and dotless i's made one letter, as the keyword search sees them; then clean, space out
    // Chinese characters, strip accents and lower-case.
    DottedI::makePlain(input);
    icu::UnicodeString cleaned;
    // Indexes count UTF-16 units, so moveIndex32 is used to step over a surrogate pair as one
    // character.
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        const UChar32 c = input.char32At(i);
        // fromUTF8 puts U+FFFD in place of malformed bytes, so dropping it here discards them too.
        if (c == 0 || c == 0xFFFD || isControl(c)) continue;
        if (isWhitespace(c)) {
            cleaned.append(UChar32{' '});
        } else if (isChinese(c)) {
            // The spaces make each ideograph a word of its own in the split below.
            cleaned.append(UChar32{' '}).append(c).append(UChar32{' '});
        } else {
            cleaned.append(c);
        }
    }
    // NFD parts a letter from its accent, so "é" becomes "e" and U+0301 and the loop below can
    // drop the mark. If ICU fails, the text goes on undecomposed and precomposed accents stay.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? decompose->normalize(cleaned, status) : cleaned;
    if (U_FAILURE(status)) decomposed = cleaned;
    icu::UnicodeString normalized;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) normalized.append(c);
    }
    // The root locale keeps the result the same whatever the system's language setting.
    normalized.toLower(icu::Locale::getRoot());

    std::vector<std::string> words;
    icu::UnicodeString current;
    // Ends the current word; doing nothing when it is empty means runs of spaces give no empty
    // words.
    auto flush = [&] {
        if (!current.isEmpty()) words.push_back(utf8(current));
        current.remove();
    };
    for (int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1)) {
        const UChar32 c = normalized.char32At(i);
        if (isWhitespace(c)) {
            flush();
        } else if (isPunctuation(c)) {
            flush();
            // A punctuation mark is a word by itself: "don't" gives "don", "'" and "t".
            words.push_back(utf8(icu::UnicodeString(c)));
        } else {
            current.append(c);
        }
    }
    flush();
    return words;
}

std::vector<std::int64_t> WordPieceTokenizer::encode(std::string_view text, std::size_t maxTokens) const {
    std::vector<std::int64_t> ids{classify_};
    // One place is kept back for the closing separator. With a limit of 256 the list grows to 255
    // ids, the opening one included, and the separator makes 256.
    const std::size_t room = maxTokens >= 2 ? maxTokens - 1 : 1;
    for (const std::string& word : words(text)) {
        const icu::UnicodeString characters = icu::UnicodeString::fromUTF8(word);
        std::vector<std::int64_t> pieces;
        // Counted in code points, not UTF-16 units. An overlong word becomes one unknown token
        // without being searched.
        if (static_cast<std::size_t>(characters.countChar32()) > maxWordCharacters_) {
            pieces.push_back(unknown_);
        } else {
            // Greedy longest match, on whole code points.
            int32_t start = 0;
            // For "unaffable" with "un", "##aff" and "##able" in the vocabulary, the end moves
            // left until "un" matches; the search then restarts at "affable" with the prefix and
            // finds "##aff", then "##able".
            while (start < characters.length()) {
                int32_t end = characters.length();
                std::optional<std::int64_t> match;
                while (end > start) {
                    icu::UnicodeString piece;
                    characters.extract(start, end - start, piece);
                    const std::string key = (start > 0 ? prefix_ : "") + utf8(piece);
                    if (auto found = vocabulary_.find(key); found != vocabulary_.end()) {
                        match = found->second;
                        break;
                    }
                    // Steps back a whole code point, so a piece never ends inside a surrogate
                    // pair.
                    end = characters.moveIndex32(end, -1);
                }
                if (!match) {
                    // One unmatched remainder makes the whole word unknown: the pieces found so
                    // far are replaced by a single id.
                    pieces.assign(1, unknown_);
                    break;
                }
                pieces.push_back(*match);
                start = end;
            }
        }
        for (std::int64_t piece : pieces) {
            // The cut may fall inside a word, keeping its first pieces.
            if (ids.size() >= room) break;
            ids.push_back(piece);
        }
        if (ids.size() >= room) break;
    }
    ids.push_back(separator_);
    return ids;
}

}  // namespace quorvel::platform
