#pragma once

#include <optional>
#include <string_view>

namespace quorvel::platform {

// What a function word does to the words after it; the taggers' context rules key on it.
enum class FunctionRole {
    subjectPronoun,  // i, we, they: a verb in any form may follow
    pronoun,         // it, me, them, someone
    determiner,      // the, my, this: a noun phrase follows
    preposition,     // of, in, with
    conjunction,     // and, because, if
    modal,           // will, can: a verb in its base form follows
    verbLead,        // to, don't, I'll, let's, please: a verb in its base form follows
    auxiliary,       // is, have, I'm: a participle may follow
    adverbial,       // not, just, also: leaves what precedes in force
    interjection,    // um, mm-hmm, okay, yes
    filler,          // like, kinda, dunno: spoken filler that leaves what precedes in force
    number,          // two, twenty-five: a cardinal number word; a noun phrase follows
};

namespace ClosedClassWords {

// The role of a lower-cased word (straight apostrophes) of the closed classes, or none for open
// words that WordNet classifies. Number words joined by hyphens ("twenty-five") are numbers.
std::optional<FunctionRole> role(std::string_view lowerWord);

}  // namespace ClosedClassWords

}  // namespace quorvel::platform
