/*
 * Finds action items in a meeting transcript by sentence patterns and language taggers. extract
 * first collects the names heard or speaking, then passes each timed sentence to match, which
 * tries the request and commitment patterns in a fixed order and works out task and owner. The due
 * phrase is cut from the task, the rest is cleaned, and implausible tasks are dropped. extract
 * then adds the sentence's time and the owner's speaker key, and deduplicate merges drafts with
 * similar wording.
 */
#include "QuorvelKit/text/ActionItemExtractor.hpp"

#include <algorithm>
#include <unordered_map>

#include "Platform/language/NameTagger.hpp"
#include "Platform/language/WordClassTagger.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TermOverlap.hpp"
#include "QuorvelKit/text/TextTools.hpp"
#include "QuorvelKit/text/TranscriptParser.hpp"

namespace quorvel {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// Words that are never an owner's name.
const WordSet& nonNameWords() {
    // Entries are lower case, so callers lower-case a word before looking it up. The views point
    // at string literals and stay valid for the whole run.
    static const WordSet words = {
        "okay",      "ok",       "so",       "and",       "also",     "great",    "alright", "right",
        "then",      "now",      "well",     "yes",       "yeah",     "sure",     "but",     "hey",
        "hi",        "please",   "thanks",   "anyway",    "actually", "honestly", "look",    "listen",
        "guys",      "everyone", "team",     "folks",     "sorry",    "fine",     "good",    "perfect",
        "cool",      "maybe",    "it",       "this",      "that",     "he",       "she",     "they",
        "we",        "i",        "you",      "who",       "what",     "which",    "there",   "here",
        "nobody",    "someone",  "somebody", "everybody", "today",    "tomorrow", "monday",  "tuesday",
        "wednesday", "thursday", "friday",   "saturday",  "sunday",   "pro",      "next",    "last",
    };
    return words;
}

// The last resort of isPlausibleTask when the tagger sees no verb at the start of the task; only
// the task's first word is looked up.
const WordSet& actionVerbs() {
    static const WordSet words = {
        "send",   "write",     "draft",    "update",   "review",      "set",    "schedule", "book",   "call",
        "email",  "share",     "prepare",  "create",   "fix",         "finish", "follow",   "check",  "confirm",
        "record", "cover",     "organize", "plan",     "ping",        "post",   "publish",  "test",   "ship",
        "build",  "design",    "order",    "file",     "submit",      "reach",  "contact",  "invite", "loop",
        "sync",   "circulate", "compile",  "collect",  "gather",      "make",   "put",      "add",    "remove",
        "move",   "look",      "find",     "research", "investigate", "talk",   "ask",      "pay",    "approve",
        "sign",   "upload",    "download", "install",  "deploy",      "run",    "own",
    };
    return words;
}

// What, after a first-person commitment, does not make a task.
constexpr std::string_view nonTaskPhrases[] = {
    "be",          "say",
    "tell you",    "think",
    "guess",       "admit",
    "bet",         "imagine",
    "see",         "hear",
    "understand",  "agree",
    "relate",      "assure",
    "promise you", "do that",
    "do it",       "do this",
    "take that",   "take it",
    "handle that", "handle it",
    "help",        "try",
    "only",        "probably",
    "not",         "never",
    "also",        "just",
    "totally",     "definitely",
    "really",      "feel",
    "live",        "have",
    "go",          "get started",
    "start",       "talk",
    "wait",        "check that",
    "keep that",   "move on",
    "jump in",     "share my screen",
};

// The label must be followed by a colon, dash or comma: "Next steps: send the deck" gives "send
// the deck", while "Next steps are unclear" does not match.
const Rx& listHeader() {
    static const Rx rx(R"(^(?:action items?|to-?dos?|to do|next steps?|follow[- ]ups?)\s*[:\-–,]\s*(?<task>.+)$)",
                       true);
    return rx;
}

// Case-sensitive: the name must be capitalised.
const Rx& addressedRequest() {
    static const Rx rx(
        R"(^(?:(?:okay|ok|so|and|also|great|alright|right|then|now)[,]?\s+)?(?<name>[A-Z][a-zA-Z'’]+(?:\s[A-Z][a-zA-Z'’]+)?)[,:]\s+(?:can|could|would|will)\s+you\s+(?:please\s+)?(?:also\s+)?(?<task>.+?)[?.!]*$)",
        false);
    return rx;
}

// The lazy task group leaves a closing name to its own group: "can you send the deck, Ana?" gives
// the task "send the deck" and the name "Ana". Case is ignored, so any word after that comma may
// land in the name group, and isLikelyName has to decide.
const Rx& openRequest() {
    static const Rx rx(
        R"(^(?:(?:okay|ok|so|and|also|great|alright|then|now)[,]?\s+)?(?:can|could|would)\s+you\s+(?:please\s+)?(?:also\s+)?(?<task>.+?)(?:,\s*(?<name>[A-Z][a-zA-Z'’]+))?[?.!]*$)",
        true);
    return rx;
}

const Rx& pleaseRequest() {
    static const Rx rx(R"(^(?:(?<name>[A-Z][a-zA-Z'’]+),\s+)?please\s+(?<task>.+?)[.!]*$)", true);
    return rx;
}

// Anchored at the start and closed by a word boundary, so "sure, tomorrow" counts as agreement and
// "surely not" does not.
const Rx& affirmation() {
    static const Rx rx(
        R"(^(?:yes|yeah|yep|sure|absolutely|of course|will do|on it|i can|i will|i'll|no problem|sounds good|definitely|happy to)\b)",
        true);
    return rx;
}

// A commitment may begin inside a sentence, but only after a comma, a semicolon or one of the
// listed joining words. "that is done, i'll send the notes" gives "send the notes", while "i think
// i can" does not match.
const Rx& selfCommitment() {
    static const Rx rx(
        R"((?:^|[,;]\s*|\band\s+|\bso\s+|\bthen\s+|\byes\s+|\byeah\s+|\bsure\s+|\bokay\s+)(?:i'll|i’ll|i will|i'm going to|i’m going to|i am going to|i'm gonna|i’m gonna|i can|let me)\s+(?:also\s+|go ahead and\s+|quickly\s+|then\s+|definitely\s+|just\s+)*(?<task>.+?)[.!]*$)",
        true);
    return rx;
}

// Case-sensitive: the name must be capitalised and the task must not be.
const Rx& namedCommitment() {
    static const Rx rx(
        R"(\b(?<name>[A-Z][a-zA-Z]+)(?:\s+(?:will|is going to|is gonna|needs to|has to|should|to)|['’]ll)\s+(?<task>[a-z].+?)[.!]*$)",
        false);
    return rx;
}

const Rx& teamNeed() {
    static const Rx rx(
        R"(\b(?:we need to|we have to|we must|we've got to|we’ve got to|we gotta|someone needs to|somebody needs to|someone has to|someone should|somebody should|make sure (?:to|that we|we)|don't forget to|don’t forget to|remember to)\s+(?<task>.+?)[.!]*$)",
        true);
    return rx;
}

// Covers the whole task, so "send it" is vague and "send it to legal" is not.
const Rx& vagueTask() {
    static const Rx rx(
        R"(^(?:do|take|handle|cover|own|grab|get|check|look at|look into|sort|finish|send|own)\s+(?:that|it|this|those|them)(?:\s+(?:one|too|as well|for you|then))?$)",
        true);
    return rx;
}

const Rx& leadingFiller() {
    static const Rx rx(
        R"(^(?:also|then|and|just|go ahead and|quickly|definitely|probably|maybe|actually|basically)\s+)", true);
    return rx;
}

// The group repeats, so a run such as "please if possible" goes in one match.
const Rx& trailingPoliteness() {
    static const Rx rx(
        R"((?:,?\s+(?:please|too|as well|for me|for us|okay|ok|right|then|alright|if that works|if possible|if you can|for the team))+\s*$)",
        true);
    return rx;
}

// Needs a space before the word and the end of the text after it: "send the deck by", as left when
// a date is cut out, becomes "send the deck".
const Rx& danglingWord() {
    static const Rx rx(R"(\s+(?:by|before|on|until|till|due|and|or|for|at|the|no later than)$)", true);
    return rx;
}

std::string_view firstWord(std::string_view name) { return name.substr(0, name.find(' ')); }

bool contains(const ActionItemExtractor::Names& names, std::string_view name) {
    return names.count(std::string(name)) > 0;
}

bool isTaskEdgePunctuation(UChar32 c) { return std::u32string_view(U" ,;:-–.?!").find(c) != std::u32string_view::npos; }

bool isTaskEdgePunctuationOrQuote(UChar32 c) { return isTaskEdgePunctuation(c) || c == U'"' || c == U'“' || c == U'”'; }

// The text with the range of a match in it cut out.
std::string removing(const RxMatch& match) {
    std::string text = match.text();
    const auto range = match.range();
    text.erase(range.begin, range.length());
    return text;
}

std::size_t draftScore(const ActionItemDraft& draft) { return (draft.owner ? 1 : 0) + (draft.dueDate ? 1 : 0); }

// What a sentence pattern yielded. Without a task it ends match with no draft, as no request at
// all does, but it also stops the later patterns from being tried.
struct Request {
    std::optional<std::string> task;
    std::optional<std::string> owner;
    std::optional<std::string> ownerSpeakerKey;
};

}  // namespace

// All lines go to the tagger in one text, joined by line breaks, and the token ranges are byte
// offsets into that text. A name of several words is also entered by its first word, because
// people are often addressed that way and namedCommitment captures a single word.
ActionItemExtractor::Names ActionItemExtractor::personNames(const MeetingTranscript& transcript) {
    std::string joined;
    for (std::size_t i = 0; i < transcript.lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += transcript.lines[i].text;
    }
    Names names;
    if (joined.empty()) return names;
    for (const auto& token : platform::NameTagger::standard().nameTokens(joined)) {
        if (!token.isPersonalName) continue;
        const std::string_view name = std::string_view(joined).substr(token.range.begin, token.range.length());
        if (!nonNameWords().count(Unicode::lowercased(name))) names.emplace(name);
        names.emplace(firstWord(name));
    }
    return names;
}

// The word list comes first and overrules the known names. A name not known yet is put at the
// start of a short sentence for the tagger, and only a personal name found at offset 0 counts.
bool ActionItemExtractor::isLikelyName(std::string_view name, const Names& knownNames) {
    const std::string_view first = firstWord(name);
    if (nonNameWords().count(Unicode::lowercased(first))) return false;
    if (contains(knownNames, name) || contains(knownNames, first)) return true;
    const std::string probe = std::string(name) + " said hello.";
    const auto tokens = platform::NameTagger::standard().nameTokens(probe);
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const auto& token) { return token.range.begin == 0 && token.isPersonalName; });
}

// Recovers the original spelling of a group matched in the lower-cased text. Lower-casing can
// change byte lengths, so positions are carried over as character counts. In "Let me call Ana" the
// task runs from character 7 to 15, giving "call Ana" with its capital. None if the group took no
// part in the match or an end falls inside a character.
std::optional<std::string> ActionItemExtractor::textAsWritten(std::string_view text, const RxMatch& match,
                                                              std::string_view group) {
    const auto range = match.namedRange(group);
    if (!range) return std::nullopt;
    const auto lowerBoundaries = Unicode::characterBoundaries(match.text());
    const auto startAt = std::find(lowerBoundaries.begin(), lowerBoundaries.end(), range->begin);
    const auto endAt = std::find(lowerBoundaries.begin(), lowerBoundaries.end(), range->end);
    if (startAt == lowerBoundaries.end() || endAt == lowerBoundaries.end()) return std::nullopt;
    const auto startOffset = static_cast<std::size_t>(startAt - lowerBoundaries.begin());
    const auto endOffset = static_cast<std::size_t>(endAt - lowerBoundaries.begin());

    // Holds one entry more than there are characters, the last being the end of the text, so the
    // size less one is the character count.
    const auto boundaries = Unicode::characterBoundaries(text);
    // Lower-casing changed the number of characters: the lower-cased group is the best there is.
    if (boundaries.size() - 1 < endOffset) return match.namedGroup(group);
    return std::string(text.substr(boundaries[startOffset], boundaries[endOffset] - boundaries[startOffset]));
}

std::string ActionItemExtractor::cleanTask(std::string_view task) {
    std::string text(Unicode::trimmed(TextTools::collapseWhitespace(task), isTaskEdgePunctuationOrQuote));
    // One cut can expose the next, so passes repeat until nothing changes. "and then send the
    // deck, please" loses "and" and "please" in the first pass and "then" in the second. Each
    // change shortens the text, so the loop ends.
    for (;;) {
        bool changed = false;
        if (const auto filler = leadingFiller().firstMatch(text)) {
            text = removing(*filler);
            changed = true;
        }
        if (const auto politeness = trailingPoliteness().firstMatch(text)) {
            text = removing(*politeness);
            changed = true;
        }
        // The view points into the text, so it is copied to a new string before the text is
        // replaced. Trimming only removes, so comparing sizes is enough to detect a change.
        const std::string_view trimmed = Unicode::trimmed(text, isTaskEdgePunctuation);
        if (trimmed.size() != text.size()) {
            text = std::string(trimmed);
            changed = true;
        }
        if (!changed) break;
    }
    while (const auto dangling = danglingWord().firstMatch(text)) text = removing(*dangling);

    const auto boundaries = Unicode::characterBoundaries(text);
    // Beyond 160 characters, the first 157 are kept and cut back to the last space, so no word is
    // split before the ellipsis. Boundaries turn the character count into a byte offset, which
    // keeps multi-byte characters whole.
    if (boundaries.size() - 1 > 160) {
        std::string cut = text.substr(0, boundaries[157]);
        if (const auto space = cut.rfind(' '); space != std::string::npos) cut.erase(space);
        text = cut + "…";
    }
    return TextTools::capitalizedFirst(text);
}

bool ActionItemExtractor::isPlausibleTask(std::string_view task) {
    const auto words = TextTools::words(task);
    if (words.size() < 2) return false;
    const std::string lower = Unicode::lowercased(task);
    if (vagueTask().hasMatch(lower)) return false;
    // A phrase must be the whole task or be followed by a space: "go" refuses "go over the plan"
    // but not "google the vendor". This runs before the verb checks, so "talk to legal" is refused
    // although "talk" is an action verb.
    for (const auto phrase : nonTaskPhrases) {
        if (lower == phrase ||
            (lower.starts_with(phrase) && lower.size() > phrase.size() && lower[phrase.size()] == ' ')) {
            return false;
        }
    }
    // Gives the tagger a sentence in which the task's first word stands where a verb is expected.
    // The lead is also the offset of that word.
    const std::string lead = "I will ";
    if (platform::WordClassTagger::standard().isVerbAt(lead + lower, lead.size())) return true;
    return actionVerbs().count(words.front()) > 0;
}

// Keeps one draft for each group of similar tasks, comparing with the kept drafts in order and
// stopping at the first that shares at least 0.6 of the terms. Three shared terms out of four in
// total give 0.75 and count as a duplicate; three out of six give 0.5 and do not.
std::vector<ActionItemDraft> ActionItemExtractor::deduplicate(const std::vector<ActionItemDraft>& drafts) {
    std::vector<ActionItemDraft> kept;
    std::vector<TermOverlap::TermSet> keptTerms;
    for (const auto& draft : drafts) {
        auto terms = TermOverlap::termSet(draft.text);
        std::size_t duplicate = kept.size();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto similarity = TermOverlap::jaccard(keptTerms[i], terms);
            if (similarity && *similarity >= 0.6) {
                duplicate = i;
                break;
            }
        }
        if (duplicate == kept.size()) {
            kept.push_back(draft);
            keptTerms.push_back(std::move(terms));
        } else if (draftScore(draft) > draftScore(kept[duplicate])) {
            // The better-filled draft takes the earlier one's place in the list, and its terms
            // must follow, since later drafts are compared with them. On an equal score the
            // earlier draft stays.
            kept[duplicate] = draft;
            keptTerms[duplicate] = std::move(terms);
        }
    }
    return kept;
}

// Turns one sentence into a draft, or none. Pattern order matters: the first that yields a request
// decides, while an addressed request or named commitment with an unaccepted name falls through to
// the patterns after it.
std::optional<ActionItemDraft> ActionItemExtractor::match(std::string_view sentence, const TranscriptLine& line,
                                                          const TranscriptLine* next, const Names& knownNames,
                                                          Date reference) const {
    const std::string text(Unicode::trimmed(sentence));
    if (Unicode::characterCount(text) < 8) return std::nullopt;
    const std::string lower = Unicode::lowercased(text);
    const bool question = text.ends_with('?');

    const auto request = [&]() -> std::optional<Request> {
        if (const auto header = listHeader().firstMatch(text)) {
            const auto task = header->namedGroup("task");
            if (!task) return Request{};
            // A list entry may name its owner: "Action item: Ana to send the deck" gives the owner
            // Ana and the task "send the deck". If the name is not known, the whole entry stays
            // the task, without an owner.
            if (const auto named = namedCommitment().firstMatch(*task)) {
                const auto name = named->namedGroup("name");
                if (name && contains(knownNames, *name)) return Request{named->namedGroup("task"), name, std::nullopt};
            }
            return Request{task, std::nullopt, std::nullopt};
        }
        if (const auto addressed = addressedRequest().firstMatch(text)) {
            const auto name = addressed->namedGroup("name");
            if (name && isLikelyName(*name, knownNames)) {
                return Request{addressed->namedGroup("task"), name, std::nullopt};
            }
        }
        // Transcripts may lack the question mark, so an opening "can you" or "could you" is
        // enough. Other openings, such as "would you" or "so can you", need the mark.
        if (const auto open = openRequest().firstMatch(lower);
            open && (question || lower.starts_with("can you") || lower.starts_with("could you"))) {
            Request found{textAsWritten(text, *open, "task"), std::nullopt, std::nullopt};
            // Matched again on the original text, because the owner's name is wanted as it was
            // written. Without a likely name, the next line's speaker becomes the owner if that is
            // someone else who starts by agreeing.
            const auto asWritten = openRequest().firstMatch(text);
            const auto name = asWritten ? asWritten->namedGroup("name") : std::nullopt;
            if (name && isLikelyName(*name, knownNames)) {
                found.owner = name;
            } else if (next && next->speakerKey != line.speakerKey &&
                       affirmation().hasMatch(Unicode::lowercased(next->text))) {
                found.owner = next->speakerName;
                found.ownerSpeakerKey = next->speakerKey;
            }
            return found;
        }
        if (const auto please = pleaseRequest().firstMatch(text)) {
            if (question) return Request{};
            Request found{please->namedGroup("task"), std::nullopt, std::nullopt};
            const auto name = please->namedGroup("name");
            if (name && isLikelyName(*name, knownNames)) found.owner = name;
            return found;
        }
        // Only statements go further: a question that no form above has taken yields nothing.
        if (question) return std::nullopt;
        if (const auto self = selfCommitment().firstMatch(lower)) {
            return Request{textAsWritten(text, *self, "task"), line.speakerName, line.speakerKey};
        }
        // Any capitalised word before "will" or "to" fits this pattern, so the name must already
        // be known; the tagger is not asked here as it is for requests.
        if (const auto named = namedCommitment().firstMatch(text)) {
            const auto name = named->namedGroup("name");
            if (name && contains(knownNames, *name) && !nonNameWords().count(Unicode::lowercased(*name))) {
                return Request{named->namedGroup("task"), name, std::nullopt};
            }
        }
        if (const auto need = teamNeed().firstMatch(lower)) {
            return Request{textAsWritten(text, *need, "task"), std::nullopt, std::nullopt};
        }
        return std::nullopt;
    }();
    if (!request || !request->task) return std::nullopt;

    std::string task = *request->task;
    // The date is read before cleaning, because cleaning could remove or shorten its phrase. The
    // cut is made in the sanitized text, and cleanTask then tidies the words and punctuation left
    // around the gap.
    const auto due = dueDates.parse(task, reference);
    if (due) task = Unicode::sanitized(task).erase(due->range.begin, due->range.length());
    task = cleanTask(task);
    if (!isPlausibleTask(task)) return std::nullopt;
    return ActionItemDraft{task,
                           request->owner,
                           request->ownerSpeakerKey,
                           due ? std::optional(due->date) : std::nullopt,
                           due ? std::optional(due->phrase) : std::nullopt,
                           line.start};
}

std::vector<ActionItemDraft> ActionItemExtractor::extract(const MeetingTranscript& transcript) const {
    Names knownNames = personNames(transcript);
    // Keyed by case-folded name. If two speakers share a name, emplace keeps the key of the one
    // who spoke first.
    std::unordered_map<std::string, std::string> keyByName;
    for (const auto& line : transcript.lines) {
        knownNames.insert(line.speakerName);
        keyByName.emplace(Unicode::caseFolded(line.speakerName), line.speakerKey);
    }
    std::vector<ActionItemDraft> drafts;
    for (std::size_t i = 0; i < transcript.lines.size(); ++i) {
        const auto& line = transcript.lines[i];
        // The next line, not the next sentence: each sentence of this line is checked against the
        // same reply. Null on the last line.
        const TranscriptLine* next = i + 1 < transcript.lines.size() ? &transcript.lines[i + 1] : nullptr;
        for (const auto& [sentence, start] : TranscriptParser::timedSentences(line)) {
            auto draft = match(sentence, line, next, knownNames, transcript.date);
            if (!draft) continue;
            // Replaces the line's start set by match with the start of the sentence itself.
            draft->timestamp = start;
            // Self-commitments and agreed requests already carry a key. A name taken from the text
            // gets one only if it equals a speaker's full name, ignoring case; otherwise the owner
            // stays without a key.
            if (draft->owner && !draft->ownerSpeakerKey) {
                if (const auto key = keyByName.find(Unicode::caseFolded(*draft->owner)); key != keyByName.end()) {
                    draft->ownerSpeakerKey = key->second;
                }
            }
            drafts.push_back(std::move(*draft));
        }
    }
    return deduplicate(drafts);
}

}  // namespace quorvel
