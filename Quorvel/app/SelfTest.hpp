#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quorvel/app/Environment.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"
#include "QuorvelKit/search/AskAnswer.hpp"
#include "QuorvelKit/search/SearchHit.hpp"

class QObject;

namespace quorvel {

class AppModel;

// The headless end-to-end check: imports the sample, waits for the pipeline, checks what the library
// made of it through the same model the windows use, and reports on standard error and in a JSON file.
namespace SelfTest {

using Clock = std::chrono::steady_clock;

inline constexpr const char* importStep = "Import sample";
inline constexpr const char* transcribeStep = "Transcribe";
inline constexpr const char* speakersStep = "Find speakers";
inline constexpr const char* summarizeStep = "Summarize";
inline constexpr const char* searchStep = "Search";
inline constexpr const char* askStep = "Ask";
inline constexpr const char* offTopicStep = "Ask stays within meetings";

inline constexpr const char* noSampleDetail = "No sample meeting: pass --sample <path to Fixtures/SampleMeeting.m4a>";
inline constexpr const char* sampleFileName = "SampleMeeting.m4a";
inline constexpr const char* reportOption = "--self-test-report";
inline constexpr const char* defaultReportName = "QuorvelSelfTest.json";
inline constexpr const char* emptyReportPathError =
    "quorvel: --self-test-report needs the path of a file, not an empty one.";
inline constexpr const char* linePrefix = "[self-test] ";
inline constexpr const char* failedLine = "Self-test FAILED";

inline constexpr std::chrono::seconds pollInterval{1};
inline constexpr std::size_t leastTranscriptLines = 5;
inline constexpr const char* transcriptPhrase = "press kit";
inline constexpr std::size_t leastSpeakers = 2;
inline constexpr const char* searchQuery = "onboarding checklist";
inline constexpr const char* launchQuestion = "When is the public launch?";
inline constexpr const char* launchWord = "march";
inline constexpr const char* offTopicQuestion = "What is the capital of France?";

struct Step {
    std::string name;
    bool passed = false;
    std::string detail;

    bool operator==(const Step&) const = default;
};

struct Report {
    bool passed = false;
    std::vector<Step> steps;
    std::int64_t transcriptLines = 0;
    std::int64_t speakers = 0;
    std::int64_t actionItems = 0;
    std::optional<std::string> searchTopHit;
    std::optional<std::string> answer;
    std::optional<std::string> citation;
    double seconds = 0;

    bool operator==(const Report&) const = default;
};

void to_json(nlohmann::json& json, const Step& step);
void from_json(const nlohmann::json& json, Step& step);
// Absent optionals are left out of the object.
void to_json(nlohmann::json& json, const Report& report);
void from_json(const nlohmann::json& json, Report& report);

// Where log lines go: one call per whole line, its break included. Empty: standard error.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);
// "[self-test] ", the message and a line break, in one write.
void log(std::string_view message);

// The speech models' state as the progress line shows it.
std::string describe(const SpeechModels::State& state);
// "<status> <percent>% · models: <models>".
std::string progressLine(const Meeting& meeting, const SpeechModels::State& models);

// The path after the first "--self-test-report" (relative to the current directory), else
// "QuorvelSelfTest.json" in the temporary directory.
std::filesystem::path reportURL(const std::vector<std::string>& arguments, const Environment& environment);
// Of this process's launch arguments and environment.
std::filesystem::path reportURL();
// The one-line complaint when the first "--self-test-report" is followed by an empty path, which
// could name no report; none when the arguments are usable.
std::optional<std::string> reportUsageError(const std::vector<std::string>& arguments);
// Pretty-printed with sorted keys, replacing any earlier file whole. Failures are ignored.
void writeReport(const Report& report, const std::filesystem::path& file);

// Appends the step and logs its line.
void addStep(Report& report, std::string name, bool passed, std::string detail);

// The checks on what the pipeline stored, each adding its step. `meeting` is the last one read.
// The detail of the failing "Transcribe" step when processing did not reach ready, else none.
std::optional<std::string> processingFailure(const std::optional<Meeting>& meeting);
void checkTranscript(Report& report, const std::vector<TranscriptSegment>& segments);
void checkSpeakers(Report& report, std::size_t speakers);
void checkSummary(Report& report, std::size_t actionItems, const std::optional<std::string>& summary);
void checkSearch(Report& report, const std::vector<SearchHit>& hits, const Uuid& sampleID);
void checkAnswer(Report& report, const AskAnswer& answer, const Uuid& sampleID);
void checkDeclined(Report& report, const AskAnswer& answer);

// Reads the meeting once at once and then every poll interval while it is in progress and the time
// limit has not run out, logging each new progress line; `done` gets the last meeting read. Nothing
// runs after `context` is gone.
void waitForProcessing(std::function<std::optional<Meeting>()> read, std::function<SpeechModels::State()> models,
                       double timeLimit, QObject* context, std::function<void(std::optional<Meeting>)> done);

// Sets the seconds and the result, writes the report, logs the closing line and removes the
// temporary library of a test run.
void finish(Report& report, Clock::time_point start, AppModel& model, const std::filesystem::path& reportFile);

// Imports the sample into the started model, waits up to `timeLimit` seconds for it to be processed,
// checks what the library made of it and reports on standard error and in the report file; `done`
// gets whether every step passed. Runs on the GUI thread's event loop and never throws.
void run(AppModel& model, double timeLimit, std::function<void(bool passed)> done);
void run(AppModel& model, double timeLimit, std::filesystem::path reportFile, std::function<void(bool passed)> done);

}  // namespace SelfTest
}  // namespace quorvel
