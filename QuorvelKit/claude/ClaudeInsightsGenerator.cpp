#include "QuorvelKit/claude/ClaudeInsightsGenerator.hpp"

#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "QuorvelKit/claude/ReplyDecoding.hpp"
#include "QuorvelKit/library/JsonFields.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/DueDateParser.hpp"

namespace quorvel {

namespace {

constexpr std::size_t maxTopics = 6;

std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !calendar) throw std::runtime_error("the user's calendar is not available");
    return calendar;
}

std::string isoDateInUtc(Date date) {
    using namespace std::chrono;
    const auto seconds = std::floor(date.secondsSince1970());
    const std::chrono::year_month_day day{
        floor<days>(sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(seconds))))};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return text;
}

std::string weekdayName(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("EEEE"), icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    format.format(date.secondsSince1970() * 1000.0, text);
    return Unicode::toUtf8(text);
}

// Whole seconds, halves away from zero; a start that is not a number is written as 0.
std::string wholeSeconds(double seconds) {
    const double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rounded == 0 ? 0.0 : rounded);
    return text;
}

// The reply as the schema describes it.
struct Timed {
    std::string text;
    double timestampSeconds{};
};
struct Action {
    std::string task;
    std::optional<std::string> owner;
    std::optional<std::string> duePhrase;
    std::optional<std::string> dueDate;
    double timestampSeconds{};
};
struct Reply {
    std::string summary;
    std::vector<Timed> keyPoints;
    std::vector<std::string> topics;
    std::vector<Timed> decisions;
    std::vector<Action> actionItems;
};

std::vector<Timed> timedItems(const nlohmann::json& json, const char* key) {
    using namespace json_fields;
    std::vector<Timed> items;
    for (const auto& item : field<std::vector<nlohmann::json>>(json, key)) {
        items.push_back({field<std::string>(item, "text"), field<double>(item, "timestamp_seconds")});
    }
    return items;
}

Reply readReply(const nlohmann::json& json) {
    using namespace json_fields;
    Reply reply{field<std::string>(json, "summary"),
                timedItems(json, "key_points"),
                field<std::vector<std::string>>(json, "topics"),
                timedItems(json, "decisions"),
                {}};
    for (const auto& item : field<std::vector<nlohmann::json>>(json, "action_items")) {
        reply.actionItems.push_back({field<std::string>(item, "task"), optionalField<std::string>(item, "owner"),
                                     optionalField<std::string>(item, "due_phrase"),
                                     optionalField<std::string>(item, "due_date"),
                                     field<double>(item, "timestamp_seconds")});
    }
    return reply;
}

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = Unicode::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string withCapitalFirstCharacter(std::string_view text) {
    const auto characters = Unicode::characters(text);
    if (characters.empty()) return {};
    return Unicode::uppercased(characters.front()) + std::string(text.substr(characters.front().size()));
}

// A day written "yyyy-MM-dd": the start of that day in the calendar's time zone.
class DayReader {
public:
    explicit DayReader(const icu::Calendar& calendar)
        : format_(icu::UnicodeString("yyyy-MM-dd"), icu::Locale("en_US_POSIX"), status_) {
        if (U_SUCCESS(status_)) {
            format_.setCalendar(calendar);
            format_.setLenient(false);
        }
    }

    std::optional<Date> read(const std::optional<std::string>& text) {
        if (!text || U_FAILURE(status_)) return std::nullopt;
        const icu::UnicodeString unicode = Unicode::toUnicode(*text);
        icu::ParsePosition position(0);
        const UDate milliseconds = format_.parse(unicode, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
        return Date(milliseconds / 1000.0);
    }

private:
    UErrorCode status_ = U_ZERO_ERROR;
    icu::SimpleDateFormat format_;
};

}  // namespace

const char* const ClaudeInsightsGenerator::systemPrompt =
    "You write meeting notes from a transcript. Use only what the transcript says; never add facts, names or dates "
    "that are not in it. Write in plain, direct English. Timestamps are seconds from the start of the recording; for "
    "each item use the timestamp of the line where it was said. Action items are concrete tasks someone committed to "
    "or was asked to do: put the person's name as owner when it is clear (use the speaker labels as written), and "
    "give the due date exactly as spoken in due_phrase plus an ISO date in due_date when it can be worked out from "
    "the meeting date. Decisions are things the group settled. Leave lists empty rather than guessing.";

ClaudeInsightsGenerator::ClaudeInsightsGenerator(std::shared_ptr<const AnthropicClient> client)
    : client_(std::move(client)), calendar_(userCalendar()) {}

ClaudeInsightsGenerator::ClaudeInsightsGenerator(std::shared_ptr<const AnthropicClient> client,
                                                 const icu::Calendar& calendar)
    : client_(std::move(client)), calendar_(calendar.clone()) {}

ClaudeInsightsGenerator::ClaudeInsightsGenerator(const ClaudeInsightsGenerator& other)
    : client_(other.client_), calendar_(other.calendar_->clone()) {}

ClaudeInsightsGenerator& ClaudeInsightsGenerator::operator=(const ClaudeInsightsGenerator& other) {
    if (this != &other) {
        client_ = other.client_;
        calendar_.reset(other.calendar_->clone());
    }
    return *this;
}

ClaudeInsightsGenerator::~ClaudeInsightsGenerator() = default;

void ClaudeInsightsGenerator::setCalendar(const icu::Calendar& calendar) { calendar_.reset(calendar.clone()); }

const nlohmann::json& ClaudeInsightsGenerator::timedItemSchema() {
    static const nlohmann::json value = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", nlohmann::json::array({"text", "timestamp_seconds"})},
        {"properties", {{"text", {{"type", "string"}}}, {"timestamp_seconds", {{"type", "number"}}}}},
    };
    return value;
}

const nlohmann::json& ClaudeInsightsGenerator::schema() {
    static const nlohmann::json value = [] {
        const auto nullable = [](nlohmann::json type) {
            return nlohmann::json{{"anyOf", nlohmann::json::array({std::move(type), {{"type", "null"}}})}};
        };
        const nlohmann::json actionItem = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", nlohmann::json::array({"task", "owner", "due_phrase", "due_date", "timestamp_seconds"})},
            {"properties",
             {{"task", {{"type", "string"}}},
              {"owner", nullable({{"type", "string"}})},
              {"due_phrase", nullable({{"type", "string"}})},
              {"due_date", nullable({{"type", "string"}, {"format", "date"}})},
              {"timestamp_seconds", {{"type", "number"}}}}},
        };
        const auto arrayOf = [](const nlohmann::json& items) {
            return nlohmann::json{{"type", "array"}, {"items", items}};
        };
        return nlohmann::json{
            {"type", "object"},
            {"additionalProperties", false},
            {"required", nlohmann::json::array({"summary", "key_points", "topics", "decisions", "action_items"})},
            {"properties",
             {{"summary", {{"type", "string"}, {"description", "3-5 sentence overview of the meeting."}}},
              {"key_points", arrayOf(timedItemSchema())},
              {"topics", arrayOf({{"type", "string"}})},
              {"decisions", arrayOf(timedItemSchema())},
              {"action_items", arrayOf(actionItem)}}},
        };
    }();
    return value;
}

std::string ClaudeInsightsGenerator::prompt(const MeetingTranscript& transcript) {
    std::string names;
    for (const auto& name : transcript.speakerNames()) names += (names.empty() ? "" : ", ") + name;
    std::string text = "Meeting title: " + transcript.title + "\nMeeting date: " + isoDateInUtc(transcript.date) +
                       " (" + weekdayName(transcript.date) + ")\nSpeakers: " + names +
                       "\n\nTranscript (seconds | speaker | text):";
    for (const auto& line : transcript.lines) {
        text += '\n';  // on its own: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string
        text += wholeSeconds(line.start) + " | " + line.speakerName + " | " + line.text;
    }
    return text;
}

MeetingInsights ClaudeInsightsGenerator::insights(std::string_view bytes, const MeetingTranscript& transcript,
                                                  const icu::Calendar& calendar) {
    const Reply reply = decodeReply(bytes, readReply);

    std::map<std::string, std::string> speakerKeys;
    for (const auto& line : transcript.lines)
        speakerKeys.try_emplace(Unicode::caseFolded(line.speakerName), line.speakerKey);

    // Negative times mean the start; times past the end of the recording mean its end.
    const auto timestamp = [&transcript](double seconds) {
        seconds = std::max(seconds, 0.0);
        if (std::isfinite(transcript.duration) && transcript.duration > 0)
            seconds = std::min(seconds, transcript.duration);
        return seconds;
    };

    const DueDateParser dueDates(calendar);
    DayReader days(calendar);
    MeetingInsights insights;
    for (const Action& action : reply.actionItems) {
        const std::string_view task = Unicode::trimmed(action.task);
        if (task.empty()) continue;
        const auto owner = trimmedOrNone(action.owner);
        std::optional<std::string> ownerSpeakerKey;
        if (owner) {
            const auto key = speakerKeys.find(Unicode::caseFolded(*owner));
            if (key != speakerKeys.end()) ownerSpeakerKey = key->second;
        }
        // A readable day always wins over the phrase.
        std::optional<Date> dueDate = days.read(action.dueDate);
        if (!dueDate && action.duePhrase) {
            if (const auto match = dueDates.parse(*action.duePhrase, transcript.date)) dueDate = match->date;
        }
        ActionItemDraft draft{
            withCapitalFirstCharacter(task),   owner, ownerSpeakerKey, dueDate, trimmedOrNone(action.duePhrase),
            timestamp(action.timestampSeconds)};
        insights.actionItems.push_back(std::move(draft));
    }
    for (const Timed& point : reply.keyPoints) {
        if (!point.text.empty()) insights.keyPoints.push_back({point.text, timestamp(point.timestampSeconds)});
    }
    for (const std::string& topic : reply.topics) {
        if (!topic.empty() && insights.topics.size() < maxTopics) insights.topics.push_back(topic);
    }
    for (const Timed& decision : reply.decisions) {
        if (!decision.text.empty()) insights.decisions.push_back({decision.text, timestamp(decision.timestampSeconds)});
    }
    insights.summary = std::string(Unicode::trimmed(reply.summary));
    insights.origin = InsightsOrigin::claude;
    return insights;
}

MeetingInsights ClaudeInsightsGenerator::generate(const MeetingTranscript& transcript, std::stop_token stop) const {
    const std::string reply = client_->send(systemPrompt, prompt(transcript), schema(), stop);
    return insights(reply, transcript, *calendar_);
}

}  // namespace quorvel
