/*
 * Exercises the self-test from its smallest parts up to whole runs. The first groups call its
 * functions directly: log lines, state texts, the report file and its command-line option, and the
 * checks that each add a step to a report and fill in its figures. SelfTestWaiting then drives the
 * status poll with scripted reads, and SelfTestRun lets an AppModel import, transcribe, search and
 * answer in a temporary library. CapturedLog stands in for standard error in the tests that log;
 * it swaps a process-wide sink, so a test holds one at a time. Run tests judge the result by
 * reading the written report back.
 */
#include "Quorvel/app/SelfTest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "AppModelFixture.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"

namespace quorvel {
namespace SelfTest {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Step;
// in the unnamed namespace below, a failed comparison would not use it.
void PrintTo(const Step& step, std::ostream* out) {
    *out << (step.passed ? "PASS  " : "FAIL  ") << step.name << ": " << step.detail;
}
}  // namespace SelfTest

namespace {

using State = SpeechModels::State;

// A file that can't be opened gives an empty string, not an error, so a missing report shows up as
// a failed comparison or a JSON parse error in the caller.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

// Collects the log lines for the test and sends them to standard error again afterwards.
class CapturedLog {
public:
    // The sink holds this object's address and copies every line, because the view it is handed
    // need not outlive the call.
    CapturedLog() {
        SelfTest::setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Runs before the lines are destroyed, so the sink can't write into a vector that is gone.
    ~CapturedLog() { SelfTest::setLogSink({}); }
    // A copy would leave the sink pointing at the first object, and the end of either one would
    // reset the sink for both.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Whole lines as the sink gets them, with the prefix and the final newline, in the order they
    // were logged.
    std::vector<std::string> lines;
};

// The id is random, so two meetings made here are unequal even with the same status; tests that
// compare a meeting keep the one they made.
Meeting meetingWith(ProcessingStatus status, double progress = 0, std::optional<std::string> error = std::nullopt) {
    Meeting meeting;
    meeting.id = Uuid::random();
    meeting.status = status;
    meeting.progress = progress;
    meeting.errorMessage = std::move(error);
    return meeting;
}

// Leaves times and speaker at their defaults, since the transcript check is tested on the texts
// and their number.
TranscriptSegment segment(std::string text) {
    TranscriptSegment segment;
    segment.text = std::move(text);
    return segment;
}

// The start is in seconds and appears as minutes and seconds in the step's detail: 65 becomes
// 1:05.
SearchHit hit(const Uuid& meetingID, double start, std::string text) {
    SearchHit hit;
    hit.meetingID = meetingID;
    hit.start = start;
    hit.text = std::move(text);
    return hit;
}

// Builds an answer of exactly one claim. A declined question is written as a default AskAnswer
// instead, which has no claims and counts as empty.
AskAnswer answerWith(std::string claim, std::vector<Citation> citations) {
    AskAnswer answer;
    answer.claims.push_back({Uuid::random(), std::move(claim), std::nullopt, std::move(citations)});
    return answer;
}

// No CapturedLog here: the default output is what is tested, so the process's descriptor for
// standard error is pointed at a file for one call.
TEST(SelfTestLog, WritesOnePrefixedLineToStandardError) {
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "stderr.txt";
    // Keeps the real standard error open under a second number; without it the redirection could
    // not be undone.
    const int saved = dup(STDERR_FILENO);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    dup2(target, STDERR_FILENO);
    SelfTest::log("PASS  Search: Top hit at 0:05: caf\u00e9");
    // Put back before anything is checked, so that later output of the process no longer lands in
    // the file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(target);

    EXPECT_EQ(readFile(file), "[self-test] PASS  Search: Top hit at 0:05: caf\u00e9\n");
}

// Both words have four letters, so PASS and FAIL lines align. A failing step is logged and kept in
// the report just like a passing one, in call order.
TEST(SelfTestLog, StepLinesUseTwoSpacesAndKeepTheStep) {
    CapturedLog log;
    SelfTest::Report report;
    SelfTest::addStep(report, "Find speakers", false, "1 speakers");
    SelfTest::addStep(report, "Transcribe", true, "9 lines; mentions the press kit: true");

    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"[self-test] FAIL  Find speakers: 1 speakers\n",
                                        "[self-test] PASS  Transcribe: 9 lines; mentions the press kit: true\n"}));
    EXPECT_EQ(report.steps,
              (std::vector<SelfTest::Step>{{"Find speakers", false, "1 speakers"},
                                           {"Transcribe", true, "9 lines; mentions the press kit: true"}}));
}

// The percentage is cut off, not rounded: 0.429 gives 42%, where rounding would give 43%. A
// working state is described by its own text, so "Ready" at 1.0 still gets its 100%, unlike the
// ready state.
TEST(SelfTestDescribe, EveryModelState) {
    const std::vector<std::pair<State, std::string>> cases{
        {State::working(0.429, "Downloading speech model"), "Downloading speech model 42%"},
        {State::working(1.0, "Ready"), "Ready 100%"},
        {State::failed("No network"), "failed: No network"},
        {State::notDownloaded(), "not downloaded"},
        {State::ready(), "ready"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(SelfTest::describe(state), text);
    // The meeting's progress is cut off in the same way, 0.379 to 37%, and the models' state
    // follows after the dot.
    EXPECT_EQ(SelfTest::progressLine(meetingWith(ProcessingStatus::transcribing, 0.379), State::ready()),
              "Transcribing 37% \u00b7 models: ready");
}

// Optionals without a value are left out, not written as null, and reading such a report back has
// to give an equal one.
TEST(SelfTestReport, EncodesSortedKeysWithoutAbsentOptionals) {
    SelfTest::Report report;
    report.steps = {{"Import sample", true, "Imported Sample Meeting"}};
    report.transcriptLines = 12;
    report.answer = "March";
    const auto json = nlohmann::json(report);
    EXPECT_FALSE(json.contains("searchTopHit"));
    EXPECT_FALSE(json.contains("citation"));
    EXPECT_EQ(json.at("answer"), "March");
    EXPECT_EQ(json.get<SelfTest::Report>(), report);

    testing::TemporaryFolder folder;
    const auto file = folder.path() / "report.json";
    // The old content is longer on purpose: if the new report were written over it without
    // replacing it all, the leftover tail would break the parse below.
    std::ofstream(file) << "an earlier report that is much longer than the new one will be";
    SelfTest::writeReport(report, file);
    const std::string text = readFile(file);
    std::vector<std::size_t> positions;
    // The order is that of the text, where the keys of a step, detail and name, come between
    // "steps" and "transcriptLines". Each search finds the first occurrence.
    for (const char* key : {"\"actionItems\"", "\"answer\"", "\"passed\"", "\"seconds\"", "\"speakers\"", "\"steps\"",
                            "\"detail\"", "\"name\"", "\"transcriptLines\""})
        positions.push_back(text.find(key));
    // A key that isn't found gives npos, the largest value, so one missing from the middle breaks
    // the order. One missing at the end would not, which is why the last position is checked
    // separately.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_EQ(positions.back() == std::string::npos, false);
    // Pins the layout: one key a line, indented by two spaces, with a space after the colon.
    EXPECT_NE(text.find("\n  \"answer\": \"March\",\n"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text).get<SelfTest::Report>(), report);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "no temporary file left";
}

// Writing a report is allowed to fail quietly: no exception, and the missing folder isn't created
// on the way.
TEST(SelfTestReport, FolderThatDoesNotExistWritesNothing) {
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "missing" / "report.json";
    EXPECT_NO_THROW(SelfTest::writeReport({}, file));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

// The first report option decides and later ones are ignored. With no value after it, the report
// goes to the temporary folder from TMPDIR, and a relative path counts from the current folder. In
// the last case the option's name is itself the value of --sample, so it isn't an option and the
// path after it has no effect.
TEST(SelfTestReport, LocationFromTheFirstOption) {
    const auto environment = testing::fakeEnvironment({{"TMPDIR", "/var/tmp/private"}});
    const std::filesystem::path inTemporary = "/var/tmp/private/QuorvelSelfTest.json";
    const std::vector<std::pair<std::vector<std::string>, std::filesystem::path>> cases{
        {{"quorvel", "--self-test"}, inTemporary},
        {{"quorvel", "--self-test", "--self-test-report"}, inTemporary},
        {{"quorvel", "--self-test-report", "/srv/a.json", "--self-test-report", "/srv/b.json"}, "/srv/a.json"},
        {{"quorvel", "--self-test-report", "out/report.json"}, std::filesystem::current_path() / "out/report.json"},
        // The word after an option is its value, whatever it looks like.
        {{"quorvel", "--self-test-report", "--sample", "x.m4a"}, std::filesystem::current_path() / "--sample"},
        {{"quorvel", "--sample", "--self-test-report", "/srv/a.json"}, inTemporary},
    };
    for (const auto& [arguments, location] : cases) EXPECT_EQ(SelfTest::reportURL(arguments, environment), location);
}

// An empty value is refused, a missing one is not. As with the location, the first option counts:
// an empty first one is refused though a good path follows, and an empty second one is ignored. An
// empty word that belongs to no option does no harm.
TEST(SelfTestReport, AnEmptyReportPathIsAUsageError) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{"quorvel", "--self-test", "--self-test-report", ""}, true},
        {{"quorvel", "--self-test-report", "", "--self-test-report", "/srv/b.json"}, true},
        {{"quorvel", "--self-test-report", "/srv/a.json", "--self-test-report", ""}, false},
        {{"quorvel", "--self-test", "--self-test-report"}, false},
        {{"quorvel", "--self-test"}, false},
        {{"quorvel", ""}, false},
        {{"quorvel", "--sample", "--self-test-report", ""}, false},
    };
    for (const auto& [arguments, refused] : cases) {
        const auto error = SelfTest::reportUsageError(arguments);
        EXPECT_EQ(error.has_value(), refused) << ::testing::PrintToString(arguments);
        // The message has to fit on a single line.
        if (error) {
            EXPECT_EQ(error->find('\n'), std::string::npos);
        }
    }
}

// A failed meeting's own message is preferred; without one the detail names the status, or
// "missing" when there is no meeting. No detail means that processing reached ready.
TEST(SelfTestChecks, ProcessingThatDidNotReachReady) {
    const std::vector<std::pair<std::optional<Meeting>, std::optional<std::string>>> cases{
        {std::nullopt, "Timed out or failed (missing)"},
        {meetingWith(ProcessingStatus::transcribing, 0.4), "Timed out or failed (transcribing)"},
        {meetingWith(ProcessingStatus::waitingForModels), "Timed out or failed (waitingForModels)"},
        {meetingWith(ProcessingStatus::failed), "Timed out or failed (failed)"},
        {meetingWith(ProcessingStatus::failed, 0, "The audio file is empty."), "The audio file is empty."},
        {meetingWith(ProcessingStatus::ready, 1), std::nullopt},
    };
    for (const auto& [meeting, detail] : cases) EXPECT_EQ(SelfTest::processingFailure(meeting), detail);
}

// Both conditions are needed, and the detail reports them separately: four lines with the phrase
// fail, and so do five without it. Upper and lower case don't matter for the phrase.
TEST(SelfTestChecks, TranscriptNeedsFiveLinesAndThePhrase) {
    const std::vector<std::string> five{"One.", "Two.", "Our PRESS KIT is late.", "Four.", "Five."};
    struct Case {
        std::vector<std::string> lines;
        bool passed;
        std::string detail;
    };
    const std::vector<Case> cases{
        {five, true, "5 lines; mentions the press kit: true"},
        {{five.begin(), five.begin() + 4}, false, "4 lines; mentions the press kit: true"},
        // The lines are joined with single spaces, so the phrase may span two of them.
        {{"One.", "Two.", "Three.", "Four.", "Five.", "Six press", "kit."},
         true,
         "7 lines; mentions the press kit: true"},
        {{"One.", "Two.", "Three.", "Four.", "Five."}, false, "5 lines; mentions the press kit: false"},
        {{}, false, "0 lines; mentions the press kit: false"},
    };
    CapturedLog log;
    for (const auto& [lines, passed, detail] : cases) {
        std::vector<TranscriptSegment> segments;
        for (const auto& line : lines) segments.push_back(segment(line));
        SelfTest::Report report;
        SelfTest::checkTranscript(report, segments);
        EXPECT_EQ(report.steps.at(0), (SelfTest::Step{"Transcribe", passed, detail}));
        // The number of lines is recorded whether or not the step passed.
        EXPECT_EQ(report.transcriptLines, static_cast<std::int64_t>(lines.size()));
    }
}

// Two speakers are enough and one is not. A summary needs both text and at least one action item:
// none with a text fails, and so do three without a text. The first summary counts as 6 characters
// as a reader sees them: C, a, f, é, the space and the flag, though it has more code points and
// bytes.
TEST(SelfTestChecks, SpeakersAndSummary) {
    CapturedLog log;
    SelfTest::Report report;
    SelfTest::checkSpeakers(report, 1);
    SelfTest::checkSpeakers(report, 2);
    // "é" written as e and a combining accent is one character; the flag is one too.
    SelfTest::checkSummary(report, 0,
                           "Caf"
                           "e\u0301 \U0001F1EB\U0001F1F7");
    EXPECT_EQ(report.actionItems, 0);
    SelfTest::checkSummary(report, 3, std::nullopt);
    SelfTest::checkSummary(report, 2, "Done.");
    // Each check adds a step but replaces the figure, so after three summaries the report holds
    // the last count, 2, and all three steps.
    EXPECT_EQ(report.actionItems, 2);
    EXPECT_EQ(report.speakers, 2);
    EXPECT_EQ(report.steps, (std::vector<SelfTest::Step>{
                                {"Find speakers", false, "1 speakers"},
                                {"Find speakers", true, "2 speakers"},
                                {"Summarize", false, "0 action items; summary 6 characters"},
                                {"Summarize", false, "3 action items; summary 0 characters"},
                                {"Summarize", true, "2 action items; summary 5 characters"},
                            }));
}

// Only the first hit is judged: it must belong to the sample and contain the phrase in any case.
// In the third case the right hit comes second, which isn't enough.
TEST(SelfTestChecks, SearchTopHitMustBeTheSamplesPhrase) {
    const Uuid sample = Uuid::random();
    const Uuid other = Uuid::random();
    struct Case {
        std::vector<SearchHit> hits;
        bool passed;
        std::string detail;
    };
    const std::vector<Case> cases{
        {{}, false, "No results"},
        {{hit(sample, 65, "The Onboarding Checklist is done.")},
         true,
         "Top hit at 1:05: The Onboarding Checklist is done."},
        {{hit(other, 5, "The onboarding checklist, again."), hit(sample, 65, "The onboarding checklist.")},
         false,
         "Top hit at 0:05: The onboarding checklist, again."},
        {{hit(sample, 5, "The onboarding list.")}, false, "Top hit at 0:05: The onboarding list."},
    };
    CapturedLog log;
    for (const auto& [hits, passed, detail] : cases) {
        SelfTest::Report report;
        SelfTest::checkSearch(report, hits, sample);
        EXPECT_EQ(report.steps.at(0), (SelfTest::Step{"Search", passed, detail}));
        // The top hit's text is kept even when it is the wrong one, so the report shows what was
        // found. Without hits the field stays absent.
        EXPECT_EQ(report.searchTopHit, hits.empty() ? std::nullopt : std::optional(hits.front().text));
    }
}

// Passing takes both the month and a citation of the sample meeting. With several citations the
// detail names the first, and 125 seconds read as 2:05.
TEST(SelfTestChecks, AnswerMustMentionMarchAndCiteTheSample) {
    const Uuid sample = Uuid::random();
    const Citation inSample{sample, "Launch Planning Sync", Date(0), 125, 4};
    const Citation elsewhere{Uuid::random(), "Budget Review", Date(0), 5, 9};
    struct Case {
        AskAnswer answer;
        bool passed;
        std::string detail;
        std::optional<std::string> citation;
    };
    const std::vector<Case> cases{
        {{}, false, "No answer", std::nullopt},
        {answerWith("We launch in March.", {inSample, elsewhere}), true,
         "We launch in March. [Launch Planning Sync at 2:05]", "Launch Planning Sync at 2:05"},
        {answerWith("We launch in March.", {}), false, "We launch in March. [no citation]", std::nullopt},
        {answerWith("We launch in March.", {elsewhere}), false, "We launch in March. [Budget Review at 0:05]",
         "Budget Review at 0:05"},
        {answerWith("We launch in April.", {inSample}), false, "We launch in April. [Launch Planning Sync at 2:05]",
         "Launch Planning Sync at 2:05"},
    };
    CapturedLog log;
    for (const auto& [answer, passed, detail, citation] : cases) {
        SelfTest::Report report;
        SelfTest::checkAnswer(report, answer, sample);
        EXPECT_EQ(report.steps.at(0), (SelfTest::Step{"Ask", passed, detail}));
        // A failed answer and its citation are recorded as well; with no claims, the answer stays
        // absent and isn't an empty string.
        EXPECT_EQ(report.answer, answer.isEmpty() ? std::nullopt : std::optional(answer.claims.front().text));
        EXPECT_EQ(report.citation, citation);
    }
}

// Here the empty answer is the success, the reverse of the check before: any claim on an off-topic
// question fails the step.
TEST(SelfTestChecks, OffTopicQuestionMustBeDeclined) {
    CapturedLog log;
    SelfTest::Report report;
    SelfTest::checkDeclined(report, {});
    SelfTest::checkDeclined(report, answerWith("Paris.", {}));
    EXPECT_EQ(report.steps,
              (std::vector<SelfTest::Step>{{"Ask stays within meetings", true, "Declined to answer"},
                                           {"Ask stays within meetings", false, "Answered an off-topic question"}}));
}

// The status poll over a scripted sequence of reads.
class SelfTestWaiting : public ::testing::Test {
protected:
    // Runs the poll to its end and returns the meeting it reports. The models are described as
    // half downloaded throughout, so a change in a progress line can come from the meeting alone.
    std::optional<Meeting> waitOver(std::function<std::optional<Meeting>()> read, double timeLimit) {
        // The outer optional tells whether the callback has come, the inner one whether there was
        // a meeting; a single one could not tell a meeting that is gone from a wait still going
        // on.
        std::optional<std::optional<Meeting>> outcome;
        SelfTest::waitForProcessing(
            std::move(read), [] { return State::working(0.5, "Downloading speech model"); }, timeLimit, &context,
            [&](std::optional<Meeting> meeting) { outcome = std::move(meeting); });
        // Processes events while waiting, which the poll's later reads depend on. If the time runs
        // out, this expectation fails and the result is an absent meeting.
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(std::nullopt);
    }

    QObject context;
    CapturedLog log;
    // Counted by the read functions of the tests, to show how often the poll asked.
    int reads = 0;
};

// The limit of half a second is shorter than the second between two reads, so it proves that the
// first read happens at once and that a finished meeting ends the wait there.
TEST_F(SelfTestWaiting, AlreadyReadyPrintsNothing) {
    const auto meeting = meetingWith(ProcessingStatus::ready, 1);
    const auto start = SelfTest::Clock::now();
    const auto last = waitOver(
        [&] {
            ++reads;
            return std::optional(meeting);
        },
        3600);
    EXPECT_LT(SelfTest::Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(last, meeting);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(log.lines.empty());
}

// The limit of 2.5 s falls between two reads, so the wait ends at the first read past it, at 3 s,
// and hands over the meeting still unfinished. Four equal reads give one line.
TEST_F(SelfTestWaiting, RepeatedProgressIsPrintedOnceUntilTheDeadline) {
    const auto stuck = meetingWith(ProcessingStatus::transcribing, 0.25);
    const auto last = waitOver(
        [&] {
            ++reads;
            return std::optional(stuck);
        },
        2.5);
    EXPECT_EQ(reads, 4);  // at once, then after 1, 2 and 3 s
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"[self-test] Transcribing 25% \u00b7 models: Downloading speech model 50%\n"});
    EXPECT_EQ(SelfTest::processingFailure(last), "Timed out or failed (transcribing)");
}

// Four reads give two lines: queued, then transcribing at 50%; the repeat adds none and the
// missing meeting ends the wait. A fifth read would throw, as at() checks the range.
TEST_F(SelfTestWaiting, EachNewProgressTextIsPrintedAndAGoneMeetingEndsTheWait) {
    const std::vector<std::optional<Meeting>> sequence{meetingWith(ProcessingStatus::queued),
                                                       meetingWith(ProcessingStatus::transcribing, 0.5),
                                                       meetingWith(ProcessingStatus::transcribing, 0.5), std::nullopt};
    const auto last = waitOver([&] { return sequence.at(static_cast<std::size_t>(reads++)); }, 3600);
    EXPECT_EQ(last, std::nullopt);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(SelfTest::processingFailure(last), "Timed out or failed (missing)");
}

// Whole runs on a real library in a temporary folder of this run.
class SelfTestRun : public testing::AppModelTest {
protected:
    // Services for a self-test run: a library of its own named for this process, the given command
    // line, and speech backends that follow the built-in dialogue instead of real models. Tests
    // may replace parts before passing it to make().
    AppModel::Services selfTestServices(std::vector<std::string> arguments) {
        std::filesystem::create_directories(root.path() / "tmp");
        // Needs this-> because the new variable already hides the method's name in its own
        // initializer.
        auto services = this->services();
        services.folders = LibraryFolders::forRun(true, environment(), getpid());
        services.launchArguments = std::move(arguments);
        services.speech = ScriptedSpeech::backends(
            std::make_shared<const SampleDialogue>(SampleDialogue::fromFile(SampleDialogue::builtInFile)));
        return services;
    }
    static std::vector<std::string> withSample() {
        return {"quorvel", "--self-test", "--sample", QUORVEL_FIXTURES "/SampleMeeting.m4a"};
    }

    // Call make() first. Starts the model, then the run, and processes events until the result
    // comes. If none comes within two minutes it returns an empty optional, which equals neither
    // true nor false, so the caller's comparison fails as well.
    std::optional<bool> runSelfTest(double timeLimit = 3600) {
        model->start();
        std::optional<bool> result;
        SelfTest::run(*model, timeLimit, reportFile, [&](bool passed) { result = passed; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 120000));
        return result;
    }
    std::vector<std::string> stepNames(const SelfTest::Report& report) const {
        std::vector<std::string> names;
        for (const auto& step : report.steps) names.push_back(step.name);
        return names;
    }
    // Reads from the file, not from memory, so what it returns has been through writing and
    // parsing. It throws if no report was written.
    SelfTest::Report report() const { return nlohmann::json::parse(readFile(reportFile)).get<SelfTest::Report>(); }

    CapturedLog log;
    // Can use root because base class members are built before this one. A test may point it
    // elsewhere before the run.
    std::filesystem::path reportFile = root.path() / "report.json";
};

TEST_F(SelfTestRun, SampleMeetingPassesEveryStep) {
    make(selfTestServices(withSample()));
    // Kept from before the run, which removes this folder at its end; the last check needs the
    // path.
    const auto folder = library();
    ASSERT_TRUE(std::filesystem::is_directory(folder / LibraryFolders::audioFolderName))
        << model->startupError().value_or("");

    // Taken around the whole call, including the model's start, so it is an upper limit for the
    // seconds the report gives.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runSelfTest(), true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto written = report();
    EXPECT_TRUE(written.passed);
    EXPECT_EQ(stepNames(written), (std::vector<std::string>{"Import sample", "Transcribe", "Find speakers", "Summarize",
                                                            "Search", "Ask", "Ask stays within meetings"}));
    EXPECT_EQ(written.steps.front().detail, "Imported " + RecordingNaming::importedTitle("SampleMeeting.m4a"));
    EXPECT_GE(written.transcriptLines, 5);
    EXPECT_EQ(written.speakers, 2);
    EXPECT_GE(written.actionItems, 1);
    ASSERT_TRUE(written.searchTopHit);
    EXPECT_NE(Unicode::lowercased(*written.searchTopHit).find("onboarding checklist"), std::string::npos);
    ASSERT_TRUE(written.answer && written.citation);
    EXPECT_GT(written.seconds, 0);
    EXPECT_LE(written.seconds, seconds);

    const std::string text = readFile(reportFile);
    std::vector<std::size_t> positions;
    for (const char* key : {"\"actionItems\"", "\"answer\"", "\"citation\"", "\"passed\"", "\"searchTopHit\"",
                            "\"seconds\"", "\"speakers\"", "\"steps\"", "\"transcriptLines\""})
        positions.push_back(text.find(key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // Sorted positions alone would let keys missing at the end pass, so none may be npos.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), std::string::npos), 0);

    for (const auto& line : log.lines) EXPECT_TRUE(line.starts_with("[self-test] ") && line.ends_with("\n")) << line;
    EXPECT_TRUE(log.lines.back().starts_with("[self-test] Self-test passed in ")) << log.lines.back();
    EXPECT_TRUE(log.lines.back().ends_with(" s\n"));
    // The run leaves no search text behind. The two answers are those to the question about the
    // meeting and to the off-topic one.
    EXPECT_EQ(model->searchText(), "");
    EXPECT_EQ(model->answers().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A run without a sample stops after its first step, yet still writes its report, logs the result
// and removes its library. The two log lines are the failed step and the final line.
TEST_F(SelfTestRun, WithoutASampleOneStepFails) {
    make(selfTestServices({"quorvel", "--self-test"}));
    const auto folder = library();
    ASSERT_TRUE(std::filesystem::is_directory(folder));

    EXPECT_EQ(runSelfTest(), false);

    const auto written = report();
    EXPECT_FALSE(written.passed);
    EXPECT_EQ(written.steps, (std::vector<SelfTest::Step>{{"Import sample", false, SelfTest::noSampleDetail}}));
    EXPECT_EQ(log.lines.back(), "[self-test] Self-test FAILED\n");
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The exception thrown while transcribing has to come out as the step's detail, in its own words.
// Import has passed by then, so there are two steps, and the later ones are not tried.
TEST_F(SelfTestRun, PipelineFailureEndsTheRunWithItsMessage) {
    auto script = std::make_shared<testing::SpeechScript>();
    script->transcriptionFailure = std::make_exception_ptr(platform::ModelLoadError("The recognizer gave up."));
    auto services = selfTestServices(withSample());
    services.speech = testing::scriptedBackends(script, unreachableHub);
    // With no files needed, the unreachable hub doesn't matter and the run gets as far as
    // transcribing, where the scripted failure waits.
    services.speech->needsModelFiles = false;
    make(std::move(services));

    EXPECT_EQ(runSelfTest(), false);

    const auto written = report();
    ASSERT_EQ(written.steps.size(), 2u);
    EXPECT_EQ(written.steps[1], (SelfTest::Step{"Transcribe", false, "The recognizer gave up."}));
    EXPECT_EQ(written.transcriptLines, 0);
    EXPECT_FALSE(written.searchTopHit);
    EXPECT_TRUE(model->answers().empty()) << "no question was asked";
}

TEST_F(SelfTestRun, StillTranscribingAtTheDeadline) {
    auto script = std::make_shared<testing::SpeechScript>();
    // A closed gate holds the transcription, so the meeting is sure to be unfinished when 1.5 s
    // have passed.
    script->transcriptionGate = std::make_shared<testing::Gate>();
    auto services = selfTestServices(withSample());
    services.speech = testing::scriptedBackends(script, unreachableHub);
    services.speech->needsModelFiles = false;
    make(std::move(services));

    const auto result = runSelfTest(1.5);
    // Opened before any check, since a failed ASSERT leaves the test at once and the transcription
    // would stay held.
    script->transcriptionGate->open();

    EXPECT_EQ(result, false);
    const auto written = report();
    ASSERT_EQ(written.steps.size(), 2u);
    EXPECT_EQ(written.steps[1], (SelfTest::Step{"Transcribe", false, "Timed out or failed (transcribing)"}));
    std::vector<std::string> progress;
    // Picks out the progress lines by the part they share; step and result lines don't have it.
    for (const auto& line : log.lines)
        if (line.find("% \u00b7 models: ") != std::string::npos) progress.push_back(line);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "[self-test] Transcribing 0% \u00b7 models: ready\n");
    // A set drops repeats, so equal sizes mean that no progress line was logged twice.
    EXPECT_EQ(std::set<std::string>(progress.begin(), progress.end()).size(), progress.size()) << "each printed once";
}

// The run fails for want of a sample; the report that can't be written neither stops it nor keeps
// the result from being logged.
TEST_F(SelfTestRun, AReportFolderThatDoesNotExistLeavesTheResult) {
    make(selfTestServices({"quorvel", "--self-test"}));
    reportFile = root.path() / "missing" / "report.json";
    EXPECT_EQ(runSelfTest(), false);
    EXPECT_FALSE(std::filesystem::exists(reportFile.parent_path()));
    EXPECT_EQ(log.lines.back(), "[self-test] Self-test FAILED\n");
}

// Builds the report by hand, as a scripted run would decline the question. Six passing steps don't
// outweigh one that fails: finish sets the result from all of them.
TEST_F(SelfTestRun, AnOffTopicClaimFailsTheRunAfterPassingSteps) {
    make(selfTestServices({"quorvel"}));
    SelfTest::Report passing;
    for (const char* name : {"Import sample", "Transcribe", "Find speakers", "Summarize", "Search", "Ask"})
        passing.steps.push_back({name, true, "fine"});
    SelfTest::checkDeclined(passing, answerWith("Paris.", {}));
    SelfTest::finish(passing, SelfTest::Clock::now(), *model, reportFile);
    EXPECT_FALSE(passing.passed);
    EXPECT_EQ(log.lines.back(), "[self-test] Self-test FAILED\n");

    SelfTest::Report empty;
    SelfTest::finish(empty, SelfTest::Clock::now(), *model, reportFile);
    EXPECT_FALSE(empty.passed) << "a report without steps never passes";
}

// The same finish that removes a self-test's library has to leave this one, which forRun made for
// an ordinary run. The database is checked because losing it would mean losing the user's
// meetings.
TEST_F(SelfTestRun, AnOrdinaryLibraryIsNeverRemoved) {
    auto services = selfTestServices({"quorvel"});
    services.folders = LibraryFolders::forRun(false, environment(), getpid());
    make(std::move(services));
    SelfTest::Report report;
    SelfTest::finish(report, SelfTest::Clock::now(), *model, reportFile);
    EXPECT_TRUE(std::filesystem::exists(library() / LibraryFolders::databaseFileName));
}

}  // namespace
}  // namespace quorvel
