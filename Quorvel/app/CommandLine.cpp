/*
 * Sorts the words in one pass from left to right into flags, option values and operands, which the
 * lookups then search. For Qt the operands make a round trip: qtWords hands out those before the
 * "--", and withoutWordsQtTook matches what came back against them to drop the ones Qt used.
 */
#include "Quorvel/app/CommandLine.hpp"

#include <algorithm>

namespace quorvel {
namespace {

template <class Names>
bool isOneOf(const Names& names, const std::string& word) {
    return std::ranges::find(names, word) != names.end();
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& arguments) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        if (word == endOfOptions) {
            for (++index; index < arguments.size(); ++index) operands_.push_back({arguments[index], true});
            return;
        }
        if (isOneOf(optionsWithValue, word)) {
            const bool hasValue = index + 1 < arguments.size();
            // Advancing the index consumes the value, so it is never tested as an option itself:
            // "--sample -- a" gives the value "--" and the operand "a". An option in last place is
            // recorded without a value.
            values_.emplace_back(word, hasValue ? std::optional<std::string>(arguments[++index]) : std::nullopt);
        } else if (isOneOf(flags, word)) {
            flags_.push_back(word);
        } else {
            operands_.push_back({word, false});
        }
    }
}

CommandLine CommandLine::ofLaunch(const std::vector<std::string>& launchArguments) {
    // An empty list has no program path to step over, and begin() + 1 would pass its end.
    if (launchArguments.empty()) return CommandLine({});
    return CommandLine({launchArguments.begin() + 1, launchArguments.end()});
}

bool CommandLine::has(std::string_view flag) const { return std::ranges::find(flags_, flag) != flags_.end(); }

std::optional<std::string> CommandLine::value(std::string_view option) const {
    const auto found = std::ranges::find_if(values_, [&](const auto& entry) { return entry.first == option; });
    return found == values_.end() ? std::nullopt : found->second;
}

std::vector<std::string> CommandLine::qtWords() const {
    std::vector<std::string> words;
    for (const auto& operand : operands_)
        if (!operand.afterEndOfOptions) words.push_back(operand.text);
    return words;
}

CommandLine CommandLine::withoutWordsQtTook(const std::vector<std::string>& left) const {
    CommandLine rest = *this;
    rest.operands_.clear();
    // Qt only takes words out: what it left follows the words it was given in order.
    auto next = left.begin();
    for (const auto& operand : operands_) {
        if (!operand.afterEndOfOptions) {
            // With the operands "-platform", "xcb", "a.m4a" and only "a.m4a" left, the first two
            // do not match and are dropped, and the third is kept.
            if (next == left.end() || *next != operand.text) continue;
            ++next;
        }
        // Words after the "--" were never given to Qt, so they are kept without using up an entry
        // of `left`.
        rest.operands_.push_back(operand);
    }
    return rest;
}

}  // namespace quorvel
