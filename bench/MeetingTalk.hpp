/*
 * Supplies a fixed list of sample sentences, which the search benchmark splits into lower-case
 * words that take the first frequency ranks of its vocabulary, ahead of the dictionary's.
 */
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// Ten lines of ordinary meeting talk with commitments, requests and decisions mixed in.
inline const std::vector<std::string>& meetingTalk() {
    // Order matters: words of earlier lines get lower ranks and are drawn more often. The search
    // queries, such as "billing issue", also rely on words from here.
    static const std::vector<std::string> lines = {
        "So the numbers from last quarter look better than we expected, especially in the north region.",
        "I'll send the updated deck to finance by Friday.",
        "Sarah, can you review the onboarding flow before the next release?",
        "We decided to move the launch to the second week of April.",
        "Yeah, that sounds good to me. Let's see what the data says next month.",
        "We need to finalize the budget for the design contractors in two weeks.",
        "Could you look into the billing issue that support raised this morning?",
        "Sure, I'll take care of it. Thanks everyone for the quick answers today.",
        "Let's go with the blue design for the homepage and keep the old one as a fallback.",
        "Um, I think the main risk is still the data migration, honestly.",
    };
    return lines;
}

}  // namespace quorvel::bench
