#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The launch arguments read the one way every reader takes them: our flags, the value of each of our
// options that takes one (the word after it, whatever that word looks like, so "--sample --self-test"
// names a sample and starts no self-test), and the other words in order. "--" ends the options, except
// as an option's value: every word after it is a file's name.
class CommandLine {
public:
    static constexpr std::array<std::string_view, 2> optionsWithValue{"--sample", "--self-test-report"};
    static constexpr std::array<std::string_view, 2> flags{"--self-test", "-uiTesting"};
    static constexpr std::string_view endOfOptions = "--";

    // A word that is neither one of our options nor an option's value.
    struct Operand {
        std::string text;
        bool afterEndOfOptions = false;
        bool operator==(const Operand&) const = default;
    };

    // `arguments` without the program's own path.
    explicit CommandLine(const std::vector<std::string>& arguments);
    // The arguments as the program was started, its own path first.
    static CommandLine ofLaunch(const std::vector<std::string>& launchArguments);

    bool has(std::string_view flag) const;
    // The word after the first `option`; none when the option is missing or the last word.
    std::optional<std::string> value(std::string_view option) const;
    const std::vector<Operand>& operands() const { return operands_; }

    // The words Qt may take its own options from (-platform, -reverse…): the operands before the "--"
    // that ends the options. Neither our options nor their values are Qt's.
    std::vector<std::string> qtWords() const;
    // The same command line without the operands Qt took as its options; `left` is what Qt left of
    // `qtWords()`, in order.
    CommandLine withoutWordsQtTook(const std::vector<std::string>& left) const;

private:
    std::vector<std::string> flags_;
    std::vector<std::pair<std::string, std::optional<std::string>>> values_;
    std::vector<Operand> operands_;
};

}  // namespace quorvel
