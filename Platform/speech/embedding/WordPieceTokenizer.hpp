#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::platform {

// BERT's uncased WordPiece tokenizer as described by a tokenizer.json file: the dotted and dotless i's
// made one letter (DottedI), text cleaned, Chinese characters spaced, accents stripped and lower-cased;
// split at whitespace and punctuation; each word cut greedily into the longest vocabulary pieces ("##"
// marks a continuation), unknown words as [UNK]; the ids framed by [CLS] … [SEP].
class WordPieceTokenizer {
public:
    // Throws ModelLoadError when the file is unreadable or holds no WordPiece vocabulary.
    static WordPieceTokenizer load(const std::filesystem::path& file);

    // Token ids of the text with [CLS] and [SEP], at most maxTokens in all (the text is cut).
    std::vector<std::int64_t> encode(std::string_view text, std::size_t maxTokens) const;
    // The words (before WordPiece) that the text splits into, after normalization.
    std::vector<std::string> words(std::string_view text) const;

    std::size_t vocabularySize() const { return vocabulary_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> vocabulary_;
    std::string prefix_ = "##";
    std::size_t maxWordCharacters_ = 100;
    std::int64_t unknown_ = 0, classify_ = 0, separator_ = 0;
};

}  // namespace quorvel::platform
