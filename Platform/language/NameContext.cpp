/*
 * Decides by exact match against a fixed list, so the word must already be lower-cased, and a form
 * that is not listed, such as "telling", is no cue.
 */
#include "Platform/language/NameContext.hpp"

#include <algorithm>
#include <array>

namespace quorvel::platform::NameContext {
namespace {

constexpr std::array<std::string_view, 22> kSubjectCues = {
    "said",   "says", "asked", "asks", "told", "tells", "thinks", "thought", "wants", "wanted", "mentioned",
    "agreed", "is",   "was",   "has",  "had",  "will",  "would",  "can",     "could", "should", "and"};

}  // namespace

bool isSubjectCue(std::string_view lowerWord) {
    return std::find(kSubjectCues.begin(), kSubjectCues.end(), lowerWord) != kSubjectCues.end();
}

}  // namespace quorvel::platform::NameContext
