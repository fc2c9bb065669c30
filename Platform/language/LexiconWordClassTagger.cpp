#include "Platform/language/LexiconWordClassTagger.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/language/ClosedClassWords.hpp"
#include "Platform/language/NameContext.hpp"
#include "Platform/language/TokenScanner.hpp"

namespace quorvel::platform {
namespace {

// What the words before a token lead the tagger to expect.
enum class Expectation {
    none,
    baseVerb,    // after a modal, "to", "don't": "will send"
    anyVerb,     // after a subject pronoun: "we sent"
    participle,  // after an auxiliary: "is sending", "was sent"
};

struct Context {
    Expectation expectation = Expectation::none;
    bool inNounPhrase = false;  // after a determiner or an adjective in a noun phrase
    bool afterNoun = false;
    bool afterVerb = false;  // after a main verb, where its object begins
    bool sentenceStart = true;
    bool clauseStart = false;  // after a colon or semicolon: "Next steps: send the deck"
};

struct Word {
    std::string lower;
    bool capitalised = false;
    bool isGivenName = false;  // written with a capital and listed as a given name
    std::optional<FunctionRole> role;
    WordClassEvidence evidence;
};

bool has(const WordClassEvidence& evidence, OpenClass wordClass) {
    return evidence.weight[static_cast<std::size_t>(wordClass)] != 0;
}

bool isLemma(const WordClassEvidence& evidence, OpenClass wordClass) {
    return evidence.isLemma[static_cast<std::size_t>(wordClass)];
}

WordClass toWordClass(OpenClass wordClass) {
    switch (wordClass) {
        case OpenClass::noun:
            return WordClass::noun;
        case OpenClass::verb:
            return WordClass::verb;
        case OpenClass::adjective:
            return WordClass::adjective;
        case OpenClass::adverb:
            return WordClass::adverb;
    }
    return WordClass::noun;
}

bool isNumber(std::string_view lower) {
    return std::all_of(lower.begin(), lower.end(),
                       [](char ch) { return (ch >= '0' && ch <= '9') || ch == ',' || ch == '.'; });
}

bool endsSentence(std::string_view mark) { return mark == "." || mark == "?" || mark == "!" || mark == "\xE2\x80\xA6"; }

bool endsClause(std::string_view mark) { return mark == ":" || mark == ";"; }

bool opensQuote(std::string_view mark) {
    return mark == "\"" || mark == "'" || mark == "(" || mark == "[" || mark == "\xE2\x80\x9C" ||
           mark == "\xE2\x80\x98";
}

// A noun, or an adjective when a noun follows ("final review"), for a slot a noun phrase fills.
WordClass nominalClass(const WordClassEvidence& evidence, bool nounFollows) {
    const bool noun = has(evidence, OpenClass::noun), adjective = has(evidence, OpenClass::adjective);
    if (noun && adjective) return nounFollows ? WordClass::adjective : WordClass::noun;
    if (adjective) return WordClass::adjective;
    if (noun) return WordClass::noun;
    if (has(evidence, OpenClass::adverb)) return WordClass::adverb;
    return WordClass::noun;
}

WordClass commonestClass(const WordClassEvidence& evidence) {
    OpenClass best = OpenClass::noun;
    for (OpenClass candidate : {OpenClass::verb, OpenClass::adjective, OpenClass::adverb}) {
        if (evidence.weight[static_cast<std::size_t>(candidate)] > evidence.weight[static_cast<std::size_t>(best)])
            best = candidate;
    }
    return toWordClass(best);
}

bool opensObject(const std::optional<FunctionRole>& role) {
    return role == FunctionRole::determiner || role == FunctionRole::pronoun || role == FunctionRole::preposition ||
           role == FunctionRole::subjectPronoun;
}

// `modifiesNext`: the word was read as modifying the noun after it, which therefore heads the phrase.
WordClass openWordClass(const Word& word, const Context& context, const Word* next, bool& modifiesNext) {
    const WordClassEvidence& evidence = word.evidence;
    // A capital inside a sentence marks a proper noun: "until March", "ask Kevin".
    if (word.capitalised && !context.sentenceStart && !context.clauseStart) return WordClass::noun;
    // "Action items: Bob will…", "Bob said": a name, not the verb "bob".
    if (word.isGivenName && (context.clauseStart || (next && NameContext::isSubjectCue(next->lower))))
        return WordClass::noun;
    if (!evidence.isKnown())
        return word.lower.size() > 4 && word.lower.ends_with("ly") ? WordClass::adverb : WordClass::noun;

    switch (context.expectation) {
        case Expectation::baseVerb:
            if (isLemma(evidence, OpenClass::verb)) return WordClass::verb;
            break;
        case Expectation::anyVerb:
            if (has(evidence, OpenClass::verb)) return WordClass::verb;
            break;
        case Expectation::participle:
            if (has(evidence, OpenClass::verb) && !isLemma(evidence, OpenClass::verb)) return WordClass::verb;
            break;
        case Expectation::none:
            break;
    }
    const bool nounFollows = next && !next->role && (has(next->evidence, OpenClass::noun) || !next->evidence.isKnown());
    if (context.inNounPhrase) return nominalClass(evidence, nounFollows);
    // "Send the deck", "Ask them": a sentence that opens with a verb is a request.
    if ((context.sentenceStart || context.clauseStart) && isLemma(evidence, OpenClass::verb) && next &&
        opensObject(next->role))
        return WordClass::verb;
    // "budget review", "team meeting": nouns in a row form one phrase.
    if (context.afterNoun && isLemma(evidence, OpenClass::noun)) return WordClass::noun;
    // "billing questions", "pricing page": a gerund naming the kind of thing that follows.
    if (word.lower.ends_with("ing") && isLemma(evidence, OpenClass::noun) && nounFollows) {
        modifiesNext = true;
        return WordClass::noun;
    }
    // "send updates", "take care": the object of a verb, unless the word is mostly an adverb ("went well").
    const WordClass commonest = commonestClass(evidence);
    if (context.afterVerb && commonest != WordClass::adverb &&
        (has(evidence, OpenClass::noun) || has(evidence, OpenClass::adjective)))
        return nominalClass(evidence, nounFollows);
    return commonest;
}

WordClass functionWordClass(FunctionRole role) {
    switch (role) {
        case FunctionRole::modal:
        case FunctionRole::auxiliary:
            return WordClass::verb;
        case FunctionRole::adverbial:
            return WordClass::adverb;
        case FunctionRole::interjection:
            return WordClass::interjection;
        case FunctionRole::filler:
            return WordClass::particle;
        case FunctionRole::number:
            return WordClass::number;
        default:
            return WordClass::other;
    }
}

// "I like it", "would like to": a filler that is also a verb is that verb where one is expected.
bool fillerIsVerb(const Word& word, const Context& context) {
    return word.role == FunctionRole::filler &&
           (context.expectation == Expectation::baseVerb || context.expectation == Expectation::anyVerb) &&
           has(word.evidence, OpenClass::verb);
}

Context contextAfterFunctionWord(FunctionRole role, const Context& before) {
    Context after;
    after.sentenceStart = false;
    switch (role) {
        case FunctionRole::subjectPronoun:
            after.expectation = Expectation::anyVerb;
            break;
        case FunctionRole::modal:
        case FunctionRole::verbLead:
            after.expectation = Expectation::baseVerb;
            break;
        case FunctionRole::auxiliary:
            after.expectation = Expectation::participle;
            break;
        case FunctionRole::determiner:
        case FunctionRole::number:
            after.inNounPhrase = true;
            break;
        case FunctionRole::filler:
            after = before;  // "it's like, two weeks"
            break;
        case FunctionRole::adverbial:
            after = before;  // "will not send", "I just sent"
            after.sentenceStart = after.clauseStart = false;
            break;
        case FunctionRole::interjection:
            // "Okay send it" still opens with the verb.
            after.sentenceStart = before.sentenceStart;
            after.clauseStart = before.clauseStart;
            break;
        case FunctionRole::pronoun:
        case FunctionRole::preposition:
        case FunctionRole::conjunction:
            break;
    }
    return after;
}

Context contextAfterOpenWord(WordClass wordClass, bool modifiesNext, const Context& before) {
    Context after;
    after.sentenceStart = false;
    switch (wordClass) {
        case WordClass::adjective:
            after.inNounPhrase = true;
            break;
        case WordClass::noun:
            after.afterNoun = true;
            after.inNounPhrase = modifiesNext;
            break;
        case WordClass::verb:
            after.afterVerb = true;
            break;
        case WordClass::adverb:
            after = before;
            after.sentenceStart = after.clauseStart = false;
            break;
        case WordClass::interjection:
        case WordClass::particle:
        case WordClass::number:
        case WordClass::other:
            break;
    }
    return after;
}

}  // namespace

LexiconWordClassTagger::LexiconWordClassTagger(std::shared_ptr<const Lexicon> lexicon) : lexicon_(std::move(lexicon)) {}

std::vector<WordClassToken> LexiconWordClassTagger::wordClassTokens(std::string_view text) const {
    const std::vector<ScannedToken> scanned = TokenScanner::scan(text);
    std::vector<Word> words(scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (!scanned[i].isWord) continue;
        Word& word = words[i];
        word.lower = TokenScanner::lookupForm(text.substr(scanned[i].range.begin, scanned[i].range.length()));
        word.role = ClosedClassWords::role(word.lower);
        if (word.role && word.role != FunctionRole::filler) continue;
        word.evidence = lexicon_->evidence(word.lower);
        word.capitalised = TokenScanner::isCapitalised(text.substr(scanned[i].range.begin, scanned[i].range.length()));
        word.isGivenName = word.capitalised && lexicon_->isGivenName(word.lower);
    }

    std::vector<WordClassToken> tokens;
    tokens.reserve(scanned.size());
    Context context;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const ScannedToken& token = scanned[i];
        if (token.followsLineBreak) context = Context{};
        if (!token.isWord) {
            const std::string_view mark = text.substr(token.range.begin, token.range.length());
            tokens.push_back({token.range, WordClass::other});
            if (opensQuote(mark)) continue;  // '"Send it"' still opens with its verb
            context = Context{};
            context.sentenceStart = endsSentence(mark);
            context.clauseStart = endsClause(mark);
            continue;
        }
        const Word& word = words[i];
        WordClass wordClass = WordClass::other;
        if (fillerIsVerb(word, context)) {
            wordClass = WordClass::verb;
            context = contextAfterOpenWord(wordClass, false, context);
        } else if (word.role) {
            wordClass = functionWordClass(*word.role);
            context = contextAfterFunctionWord(*word.role, context);
        } else if (isNumber(word.lower)) {
            wordClass = WordClass::number;
            context = Context{};
            context.sentenceStart = false;
        } else {
            const Word* next = i + 1 < scanned.size() && scanned[i + 1].isWord ? &words[i + 1] : nullptr;
            bool modifiesNext = false;
            wordClass = openWordClass(word, context, next, modifiesNext);
            context = contextAfterOpenWord(wordClass, modifiesNext, context);
        }
        tokens.push_back({token.range, wordClass});
    }
    return tokens;
}

}  // namespace quorvel::platform
