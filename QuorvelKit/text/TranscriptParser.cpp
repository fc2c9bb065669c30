/*
 * Turns raw recognizer segments and speaker turns into cleaned transcript segments with a speaker
 * key each. parse() flattens the segments into one word list, gives each word a speaker, fills the
 * gaps, and cuts the list into groups at speaker changes, pauses and length limits. flush() cleans
 * each group and drops noise, and mergeFragments() then joins short leftovers to the segment
 * before. timedSentences() works separately on a finished line and estimates when each of its
 * sentences starts.
 */
#include "QuorvelKit/text/TranscriptParser.hpp"

#include <algorithm>
#include <cmath>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel::TranscriptParser {
namespace {

// Orders by start with unreadable (NaN) starts last, so a bad time cannot break the sort.
bool startsEarlier(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

const Rx& specialTokenPattern() {
    static const Rx pattern(R"(<\|[^|>]*\|>)", true);
    return pattern;
}

const Rx& noiseTagPattern() {
    // The brackets need not pair up, so "[music)" and "**applause**" both match. The listed phrase
    // must fill the brackets apart from white space: "[music playing]" stays.
    static const Rx pattern(
        R"([\[\(\*♪]+\s*(blank[_ ]audio|music|applause|laughter|laughs|silence|inaudible|noise|background noise|no speech|sound|static|beep|cough|coughs|sighs|typing|clears throat)\s*[\]\)\*♪]+)",
        true);
    return pattern;
}

const Rx& spaceBeforeMarkPattern() {
    static const Rx pattern(R"(\s+([,.;:!?%]))", true);
    return pattern;
}

constexpr std::string_view noteSign = "♪";
constexpr std::string_view sentenceMarks = ",.;:!?";

// The target must not be empty, because the scan moves forward by its length.
std::string replacingAll(std::string_view text, std::string_view target, std::string_view replacement) {
    std::string result;
    std::size_t position = 0;
    for (std::size_t found = text.find(target); found != std::string_view::npos; found = text.find(target, position)) {
        result.append(text.substr(position, found - position));
        result.append(replacement);
        position = found + target.size();
    }
    result.append(text.substr(position));
    return result;
}

// A cheap test that spares most texts the pattern. Looking for a plain space is enough because
// cleanText() has collapsed all white space by then.
bool hasSpaceBeforeMark(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i - 1] == ' ' && std::string_view(",.;:!?%").find(text[i]) != std::string_view::npos) return true;
    }
    return false;
}

// True for an empty text as well; words() has already skipped those when it calls this.
bool isOnlySentenceMarks(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return sentenceMarks.find(c) != std::string_view::npos; });
}

// Trailing spaces are ignored, and a lone mark kept as its own token also ends a sentence.
bool endsSentence(std::string_view wordText) {
    const std::size_t last = wordText.find_last_not_of(' ');
    return last != std::string_view::npos && (wordText[last] == '.' || wordText[last] == '?' || wordText[last] == '!');
}

std::string_view withoutSpacesAtEnds(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isPunctuationOrWhitespace(UChar32 c) { return Unicode::isPunctuation(c) || Unicode::isWhitespace(c); }

template <class T, class Start>
void sortByStart(std::vector<T>& items, Start start) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return startsEarlier(start(a), start(b)); });
}

}  // namespace

// The order of steps matters. Tags go before stray note signs, because a note sign can serve as a
// tag's bracket: removing it first would turn "♪ music ♪" into the plain word "music". White space
// is collapsed after the replacements, and spaces before marks are closed last, so "Hello <|x|> ,
// world" ends as "Hello, world".
std::string cleanText(std::string_view text) {
    // Each step runs its pattern only when the text holds what the pattern needs to match.
    std::string cleaned(text);
    // A removed token leaves a space, so the words on either side of it do not run together.
    const auto oneSpace = [](const RxMatch&) { return std::string(" "); };
    if (cleaned.find("<|") != std::string::npos) cleaned = specialTokenPattern().replacingMatches(cleaned, oneSpace);
    if (cleaned.find_first_of("[(*") != std::string::npos || cleaned.find(noteSign) != std::string::npos) {
        cleaned = noiseTagPattern().replacingMatches(cleaned, oneSpace);
    }
    if (cleaned.find(noteSign) != std::string::npos) cleaned = replacingAll(cleaned, noteSign, " ");
    cleaned = TextTools::collapseWhitespace(cleaned);
    if (hasSpaceBeforeMark(cleaned)) {
        cleaned = spaceBeforeMarkPattern().replacingMatches(cleaned, [](const RxMatch& m) { return *m.group(1); });
    }
    return std::string(Unicode::trimmed(cleaned));
}

const std::unordered_set<std::string>& noisePhrases() {
    static const std::unordered_set<std::string> phrases{
        "thanks for watching",
        "thank you for watching",
        "please subscribe",
        "transcription by castingwords",
        "you",
        "subtitles by the amara.org community",
    };
    return phrases;
}

// Text without a single word is noise, and so is text that equals a listed phrase once case and
// outer punctuation are ignored. "Thank you for watching!" is dropped, but a longer sentence
// containing the phrase is kept.
bool isNoise(std::string_view text) {
    const std::string cleaned = cleanText(text);
    if (TextTools::words(cleaned).empty()) return true;
    const std::string lower = Unicode::lowercased(cleaned);
    return noisePhrases().count(std::string(Unicode::trimmed(lower, isPunctuationOrWhitespace))) != 0;
}

// Yields the words of all segments, taken in order of segment start. A segment's own timed words
// are used when it has some; otherwise its text is split and the times are estimated. A leading
// space in a word's text marks the start of a new word, since flush() joins the texts without
// adding separators.
std::vector<RawWord> words(const std::vector<RawSegment>& segments) {
    // Sorting pointers leaves the caller's segments untouched and avoids copying them; they stay
    // valid because the vector is not changed here.
    std::vector<const RawSegment*> ordered;
    ordered.reserve(segments.size());
    for (const RawSegment& segment : segments) ordered.push_back(&segment);
    sortByStart(ordered, [](const RawSegment* segment) { return segment->start; });

    std::vector<RawWord> result;
    for (const RawSegment* segment : ordered) {
        if (!segment->words.empty()) {
            for (const RawWord& word : segment->words) {
                std::string cleaned = cleanText(word.text);
                if (cleaned.empty()) continue;
                // Lone marks stay as tokens of their own; dashes, ellipsis signs and the like drop.
                if (TextTools::words(cleaned).empty() && !isOnlySentenceMarks(cleaned)) continue;
                // Read from the raw text, because cleaning has trimmed the space away. It lets "
                // don" and "'t" join up as " don't".
                const bool startsWord = Unicode::isWhitespace(Unicode::firstCodePoint(word.text));
                // Appended, not " " + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
                result.push_back(RawWord{startsWord ? std::string(" ").append(cleaned) : std::move(cleaned), word.start,
                                         std::max(word.start, word.end), word.probability});
            }
            // A segment with timed words never falls back to its text, even when all of those
            // words were dropped.
            continue;
        }
        const std::string cleaned = cleanText(segment->text);
        if (cleaned.empty()) continue;
        std::vector<std::string_view> pieces;
        for (std::size_t begin = 0; begin < cleaned.size();) {
            // Without a further space find returns npos, which min turns into the end of the text.
            const std::size_t end = std::min(cleaned.find(' ', begin), cleaned.size());
            if (end > begin) pieces.emplace_back(cleaned.data() + begin, end - begin);
            begin = end + 1;
        }
        // Shares the segment's time equally: four words in 10.0 to 12.0 start at 10.0, 10.5, 11.0
        // and 11.5. The 0.1 second floor gives words a positive length even when the end is not
        // after the start. Cleaned text is trimmed and not empty, so there is at least one piece
        // to divide by.
        const double slice = std::max(segment->end - segment->start, 0.1) / static_cast<double>(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double start = segment->start + slice * static_cast<double>(i);
            result.push_back(RawWord{std::string(" ").append(pieces[i]), start, start + slice, 1.0f});  // see above
        }
    }
    return result;
}

// Picks the turn that overlaps the word the longest, or failing that the turn nearest to the
// word's midpoint if it lies within the tolerance. The turns must be sorted by start, because the
// first loop stops at the first one that begins after the word.
std::optional<std::int64_t> speaker(const RawWord& word, const std::vector<SpeakerTurn>& sortedTurns,
                                    double nearestTurnTolerance) {
    const SpeakerTurn* best = nullptr;
    double bestOverlap = 0;
    for (const SpeakerTurn& turn : sortedTurns) {
        if (turn.start > word.end) break;
        const double overlap = std::min(turn.end, word.end) - std::max(turn.start, word.start);
        // The strict comparison gives ties to the earlier turn. A word at 4.0 to 4.6 overlaps a
        // turn ending at 4.2 by 0.2 and one starting there by 0.4, so the second wins. A word of
        // zero length overlaps nothing and goes to the midpoint search.
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = &turn;
        }
    }
    if (best) return best->speaker;

    const double midpoint = (word.start + word.end) / 2;
    double bestDistance = 0;
    for (const SpeakerTurn& turn : sortedTurns) {
        // Stays 0 when the midpoint lies inside the turn.
        double distance = 0;
        if (midpoint < turn.start) {
            distance = turn.start - midpoint;
        } else if (midpoint > turn.end) {
            distance = midpoint - turn.end;
        }
        if (!std::isfinite(distance)) continue;
        if (!best || distance < bestDistance) {
            bestDistance = distance;
            best = &turn;
        }
    }
    if (best && bestDistance <= nearestTurnTolerance) return best->speaker;
    return std::nullopt;
}

std::vector<std::optional<std::int64_t>> assignSpeakers(const std::vector<RawWord>& words,
                                                        const std::vector<SpeakerTurn>& turns, const Options& options) {
    // One entry per word, in the same order; parse() relies on the matching indexes. Without turns
    // they all stay unassigned.
    std::vector<std::optional<std::int64_t>> speakers(words.size());
    if (turns.empty()) return speakers;
    std::vector<SpeakerTurn> sorted = turns;
    sortByStart(sorted, [](const SpeakerTurn& turn) { return turn.start; });
    for (std::size_t i = 0; i < words.size(); ++i)
        speakers[i] = speaker(words[i], sorted, options.nearestTurnTolerance);
    return speakers;
}

// Appends one draft for the group, or nothing when the joined text is empty or noise. Noise is
// judged on the whole group, so a "you" inside a sentence survives while one standing alone does
// not.
void flush(std::span<const RawWord> group, const std::string& speakerKey, std::vector<SegmentDraft>& segments) {
    if (group.empty()) return;
    std::string joined;
    for (const RawWord& word : group) joined += word.text;
    const std::string cleaned = cleanText(joined);
    if (cleaned.empty() || isNoise(cleaned)) return;

    SegmentDraft draft;
    draft.start = group.front().start;
    // An overlapping or badly timed last word could end before the first one starts; the draft
    // never gets a negative length from that.
    draft.end = std::max(draft.start, group.back().end);
    draft.speakerKey = speakerKey;
    draft.text = TextTools::capitalizedFirst(cleaned);
    draft.words.reserve(group.size());
    for (const RawWord& word : group)
        draft.words.push_back(Word{std::string(withoutSpacesAtEnds(word.text)), word.start, word.end});
    segments.push_back(std::move(draft));
}

// Appends a segment of at most two words to the one before it when the speaker is the same, the
// pause is under 0.8 seconds and the earlier segment is still shorter than 20 seconds. "Let's
// start." ending at 5.0 and "Okay." at 5.4 become one. A merged segment is the candidate for the
// next fragment too, so several can join in a row.
std::vector<SegmentDraft> mergeFragments(std::vector<SegmentDraft> segments) {
    std::vector<SegmentDraft> result;
    result.reserve(segments.size());
    for (SegmentDraft& segment : segments) {
        if (!result.empty()) {
            SegmentDraft& last = result.back();
            if (segment.speakerKey == last.speakerKey && segment.start - last.end < 0.8 &&
                TextTools::words(segment.text).size() <= 2 && last.end - last.start < 20) {
                last.end = segment.end;
                last.text += ' ';
                last.text += segment.text;
                last.words.insert(last.words.end(), std::make_move_iterator(segment.words.begin()),
                                  std::make_move_iterator(segment.words.end()));
                continue;
            }
        }
        result.push_back(std::move(segment));
    }
    return result;
}

Result parse(const std::vector<RawSegment>& segments, const std::vector<SpeakerTurn>& turns, const Options& options) {
    const std::vector<RawWord> list = words(segments);
    // Must return here, because the code below takes the size minus one and reads the first
    // speaker.
    if (list.empty()) return {};

    std::vector<std::optional<std::int64_t>> speakers = assignSpeakers(list, turns, options);
    // Words between turns keep talking as the speaker before them; those before the first
    // assigned word take the first speaker.
    for (std::size_t i = 1; i < speakers.size(); ++i) {
        if (!speakers[i]) speakers[i] = speakers[i - 1];
    }
    // Runs after the forward pass, so just the words ahead of the first assigned one are still
    // open. Afterwards either each word has a speaker or none has.
    for (std::size_t i = speakers.size() - 1; i > 0; --i) {
        if (!speakers[i - 1]) speakers[i - 1] = speakers[i];
    }

    Result result;
    // Words without a speaker share the number -1, so a transcript with no usable turns still gets
    // one key.
    const auto number = [](const std::optional<std::int64_t>& speaker) { return speaker.value_or(-1); };
    for (const auto& speaker : speakers) {
        // Keys follow first appearance: speakers 7, 3, 7 give 7 the key "S1" and 3 the key "S2".
        // They are assigned before noise is dropped, so the map can hold a speaker with no
        // segment.
        if (!result.keyMap.count(number(speaker))) {
            // Appended, not "S" + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
            result.keyMap.emplace(number(speaker), std::string("S").append(std::to_string(result.keyMap.size() + 1)));
        }
    }

    std::vector<SegmentDraft> drafts;
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Decides whether word i starts a new group. The length covers the words collected so far
        // without word i, so a cut falls after the word that crosses a limit. Past the soft limit
        // it also waits for the end of a sentence; past the hard limit it does not.
        if (i > groupStart) {
            const RawWord& last = list[i - 1];
            const double length = last.end - list[groupStart].start;
            if (speakers[i] != speakers[groupStart] || list[i].start - last.end > options.maxGap ||
                (endsSentence(last.text) && length > options.softMaxDuration) || length > options.hardMaxDuration) {
                flush(std::span(list).subspan(groupStart, i - groupStart),
                      result.keyMap.at(number(speakers[groupStart])), drafts);
                groupStart = i;
            }
        }
    }
    // The loop flushes a group only when another word follows it, so the last group is still open
    // here.
    flush(std::span(list).subspan(groupStart), result.keyMap.at(number(speakers[groupStart])), drafts);
    result.segments = mergeFragments(std::move(drafts));
    return result;
}

// A sentence takes the start of the word found at its character offset, or a share of the line's
// time when no word reaches that far.
std::vector<TimedSentence> timedSentences(const TranscriptLine& line) {
    const std::vector<TextTools::SentenceRange> sentences = TextTools::sentenceRanges(line.text);
    std::vector<TimedSentence> result;
    if (sentences.empty()) return result;
    if (sentences.size() == 1) {
        result.push_back(TimedSentence{sentences.front().sentence, line.start});
        return result;
    }
    const double length = line.text.empty() ? 1.0 : static_cast<double>(Unicode::characterCount(line.text));
    std::size_t offset = 0;   // characters before the current sentence, counted as we go
    std::size_t counted = 0;  // bytes those characters take
    for (const auto& sentence : sentences) {
        // Counts only the characters since the previous sentence instead of starting over, which
        // needs the ranges in ascending order.
        offset += Unicode::characterCount(std::string_view(line.text).substr(counted, sentence.range.begin - counted));
        counted = sentence.range.begin;
        // For a line from 20 to 30 seconds with 40 characters, a sentence at offset 10 gets 22.5.
        const double proportional = line.start + (line.end - line.start) * static_cast<double>(offset) / length;
        double start = proportional;
        if (!line.words.empty()) {
            std::size_t runningTotal = 0;
            for (const Word& word : line.words) {
                if (runningTotal >= offset) {
                    start = word.start;
                    break;
                }
                // The extra 1 stands for the space between words. In "Hi there. Go on." the totals
                // before each word are 0, 3, 10 and 13, so the second sentence at offset 10 takes
                // the start of "Go".
                runningTotal += Unicode::characterCount(word.text) + 1;
            }
        }
        result.push_back(TimedSentence{sentence.sentence, start});
    }
    return result;
}

}  // namespace quorvel::TranscriptParser
