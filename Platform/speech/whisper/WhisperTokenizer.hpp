#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::platform {

// The byte-level BPE of a Whisper model's `tokenizer.json`: text tokens are byte strings, the
// added special tokens ("<|endoftext|>", languages, tasks, timestamps) have no bytes of their own.
class WhisperTokenizer {
public:
    // Throws ModelLoadError when the file is missing or not a byte-level BPE tokenizer.
    static WhisperTokenizer load(const std::filesystem::path& file);
    ~WhisperTokenizer();
    WhisperTokenizer(WhisperTokenizer&&) noexcept;
    WhisperTokenizer& operator=(WhisperTokenizer&&) noexcept;

    // Ordinary text to text tokens (special-token names in it are not recognised).
    std::vector<int> encode(std::string_view text) const;
    // The text of the text tokens, their bytes joined, with U+FFFD for what is still not UTF-8;
    // special tokens and ids outside the vocabulary are skipped.
    std::string decode(std::span<const int> ids) const;
    // The bytes of one text token; empty for special tokens and unknown ids.
    const std::string& tokenBytes(int id) const;
    std::optional<int> specialToken(std::string_view content) const;
    bool isSpecial(int id) const;

private:
    WhisperTokenizer();
    struct Pattern;

    std::vector<std::string> bytesById_;
    std::vector<bool> special_;
    std::unordered_map<std::string, int> idByBytes_;
    std::unordered_map<std::string, int> mergeRank_;  // see mergeKey()
    std::unordered_map<std::string, int> specialByContent_;
    std::unique_ptr<Pattern> pattern_;

    std::vector<int> encodePiece(const std::string& piece) const;
};

}  // namespace quorvel::platform
