/*
 * Takes one sample meeting through import, processing, search and two questions, and records each
 * outcome as a passed or failed step. The work is a chain of callbacks: `run` imports, `poll`
 * waits, `checkProcessed` judges what was stored, then `search`, `askLaunch` and `askOffTopic`
 * follow. They share one Run, which lives as long as a callback holds it. A failed import or
 * failed processing ends the run at once, while a later failed check is recorded and the chain
 * goes on. `finish` then works out the result and writes the report.
 */
#include "Quorvel/app/SelfTest.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

#include "Quorvel/app/AppModel.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel::SelfTest {

namespace {

// Lowercases the text but not the phrase, so the phrase must be lowercase already: “March” matches
// “march”, but a phrase “March” would never match.
bool contains(std::string_view text, std::string_view phrase) {
    return Unicode::lowercased(text).find(phrase) != std::string::npos;
}

// A store read that fails counts as nothing found; it never stops the run.
template <class Read>
auto orNothing(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

// What one wait needs between timer shots, held by shared_ptr because `waitForProcessing` returns
// before the wait is over.
struct Waiting {
    std::function<std::optional<Meeting>()> read;
    std::function<SpeechModels::State()> models;
    Clock::time_point deadline;
    QPointer<QObject> context;
    std::function<void(std::optional<Meeting>)> done;
    std::string lastLine;
};

void poll(const std::shared_ptr<Waiting>& waiting) {
    auto meeting = waiting->read();
    // The deadline is looked at after the read, so even a limit of 0 reads once. With a limit of
    // 2.5 s and a poll each second, the reads come at about 0, 1, 2 and 3 s and the last one ends
    // the wait. The meeting passed on may then still be in progress.
    if (!meeting || !isInProgress(meeting->status) || Clock::now() >= waiting->deadline) {
        waiting->done(std::move(meeting));
        return;
    }
    auto line = progressLine(*meeting, waiting->models());
    // A line equal to the last one isn't logged again, so a slow stage doesn't fill the log.
    if (line != waiting->lastLine) {
        log(line);
        waiting->lastLine = std::move(line);
    }
    // With the context gone the wait ends silently, without calling `done`.
    if (!waiting->context) return;
    // The timer is tied to the context: when that is destroyed before the timer fires, the lambda
    // never runs.
    QTimer::singleShot(pollInterval, waiting->context.data(), [waiting] { poll(waiting); });
}

// One run's state between its asynchronous steps.
struct Run {
    Run(AppModel& model, std::filesystem::path reportFile, std::function<void(bool)> done)
        : model(model), reportFile(std::move(reportFile)), done(std::move(done)) {}

    // A reference, so the model must outlive the run.
    AppModel& model;
    std::filesystem::path reportFile;
    std::function<void(bool)> done;
    // Set when the run is made, before the import, so the reported seconds include the import.
    Clock::time_point start = Clock::now();
    Report report;
    Uuid sampleID;

    // `done` comes last, when the report has been written and a test run's library removed.
    void end() {
        finish(report, start, model, reportFile);
        if (done) done(report.passed);
    }
};

void askOffTopic(const std::shared_ptr<Run>& run) {
    run->model.ask(QString::fromUtf8(offTopicQuestion), [run](const AskAnswer& answer) {
        checkDeclined(run->report, answer);
        run->end();
    });
}

void askLaunch(const std::shared_ptr<Run>& run) {
    run->model.ask(QString::fromUtf8(launchQuestion), [run](const AskAnswer& answer) {
        checkAnswer(run->report, answer, run->sampleID);
        askOffTopic(run);
    });
}

void search(const std::shared_ptr<Run>& run) {
    run->model.setSearchText(QString::fromUtf8(searchQuery));
    run->model.performSearch([run] {
        checkSearch(run->report, run->model.searchResults(), run->sampleID);
        // The results are read before the search text is cleared, so that clearing it can't affect
        // the check.
        run->model.setSearchText({});
        askLaunch(run);
    });
}

void checkProcessed(const std::shared_ptr<Run>& run, const std::optional<Meeting>& meeting) {
    // A failure is filed under the transcribe step and the remaining checks are left out. Without
    // one, the meeting is present and ready, which the dereference of `meeting` below relies on.
    if (auto failure = processingFailure(meeting)) {
        addStep(run->report, transcribeStep, false, std::move(*failure));
        run->end();
        return;
    }
    MeetingStore& store = run->model.store();
    const Uuid& id = run->sampleID;
    checkTranscript(run->report, orNothing([&] { return store.segments(id); }));
    checkSpeakers(run->report, orNothing([&] { return store.speakers(id); }).size());
    checkSummary(run->report, orNothing([&] { return store.actionItems(id); }).size(), meeting->summary);
    search(run);
}

}  // namespace

void addStep(Report& report, std::string name, bool passed, std::string detail) {
    // Logged first, because the next line moves the name and the detail away.
    log(std::string(passed ? "PASS" : "FAIL") + "  " + name + ": " + detail);
    report.steps.push_back({std::move(name), passed, std::move(detail)});
}

// The meeting's own error message comes before the general text. A meeting that couldn't be read
// gives “Timed out or failed (missing)”.
std::optional<std::string> processingFailure(const std::optional<Meeting>& meeting) {
    if (meeting && meeting->status == ProcessingStatus::ready) return std::nullopt;
    if (meeting && meeting->errorMessage) return *meeting->errorMessage;
    return "Timed out or failed (" + (meeting ? std::string(caseName(meeting->status)) : std::string("missing")) + ")";
}

void checkTranscript(Report& report, const std::vector<TranscriptSegment>& segments) {
    report.transcriptLines = static_cast<std::int64_t>(segments.size());
    // The segments are joined with spaces so that a phrase split over two of them is still found:
    // “press” and “kit” become “press kit”.
    std::string joined;
    for (const auto& segment : segments) {
        if (!joined.empty()) joined += ' ';
        joined += segment.text;
    }
    const bool mentionsPhrase = contains(joined, transcriptPhrase);
    // Both conditions must hold: four lines with the phrase fail, as do five without it.
    addStep(report, transcribeStep, segments.size() >= leastTranscriptLines && mentionsPhrase,
            std::to_string(segments.size()) + " lines; mentions the press kit: " + (mentionsPhrase ? "true" : "false"));
}

void checkSpeakers(Report& report, std::size_t speakers) {
    report.speakers = static_cast<std::int64_t>(speakers);
    addStep(report, speakersStep, speakers >= leastSpeakers, std::to_string(speakers) + " speakers");
}

void checkSummary(Report& report, std::size_t actionItems, const std::optional<std::string>& summary) {
    report.actionItems = static_cast<std::int64_t>(actionItems);
    const std::string text = summary.value_or("");
    // A missing summary counts as an empty one, so either fails the step, as does having no action
    // items.
    addStep(report, summarizeStep, actionItems > 0 && !text.empty(),
            std::to_string(actionItems) + " action items; summary " + std::to_string(Unicode::characters(text).size()) +
                " characters");
}

void checkSearch(Report& report, const std::vector<SearchHit>& hits, const Uuid& sampleID) {
    if (hits.empty()) {
        report.searchTopHit.reset();
        addStep(report, searchStep, false, "No results");
        return;
    }
    const SearchHit& top = hits.front();
    report.searchTopHit = top.text;
    // The first hit alone is judged: the right passage in second place fails. It must come from
    // the sample and hold the query's words in one piece.
    addStep(report, searchStep, top.meetingID == sampleID && contains(top.text, searchQuery),
            "Top hit at " + TimeFormat::clock(top.start) + ": " + top.text);
}

void checkAnswer(Report& report, const AskAnswer& answer, const Uuid& sampleID) {
    // Cleared first, so that an answer without claims or citations leaves nothing from an earlier
    // check in the report.
    report.answer.reset();
    report.citation.reset();
    if (answer.claims.empty()) {
        addStep(report, askStep, false, "No answer");
        return;
    }
    const AnswerClaim& claim = answer.claims.front();
    report.answer = claim.text;
    const Citation* cited = claim.citations.empty() ? nullptr : &claim.citations.front();
    if (cited) report.citation = cited->meetingTitle + " at " + TimeFormat::clock(cited->timestamp);
    // Judges the first claim and its first citation. A citation of another meeting fails the step
    // but still shows in the report.
    addStep(report, askStep, contains(claim.text, launchWord) && cited && cited->meetingID == sampleID,
            claim.text + " [" + report.citation.value_or("no citation") + "]");
}

// Here an empty answer is the pass.
void checkDeclined(Report& report, const AskAnswer& answer) {
    const bool declined = answer.isEmpty();
    addStep(report, offTopicStep, declined, declined ? "Declined to answer" : "Answered an off-topic question");
}

void waitForProcessing(std::function<std::optional<Meeting>()> read, std::function<SpeechModels::State()> models,
                       double timeLimit, QObject* context, std::function<void(std::optional<Meeting>)> done) {
    // Turns fractional seconds into whole clock ticks, dropping what is smaller than a tick.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    poll(std::make_shared<Waiting>(
        Waiting{std::move(read), std::move(models), Clock::now() + limit, context, std::move(done), {}}));
}

void finish(Report& report, Clock::time_point start, AppModel& model, const std::filesystem::path& reportFile) {
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // all_of is true for an empty list, so a run without steps has to be ruled out separately.
    report.passed = !report.steps.empty() &&
                    std::all_of(report.steps.begin(), report.steps.end(), [](const Step& step) { return step.passed; });
    writeReport(report, reportFile);
    // The seconds are cut, not rounded: 12.9 shows as 12 s. The report keeps the fraction.
    log(report.passed ? "Self-test passed in " + std::to_string(static_cast<long long>(report.seconds)) + " s"
                      : std::string(failedLine));
    // Only ever the temporary library of a test run; an ordinary library is refused there as well.
    if (model.isTesting()) {
        // Waits first, so that no background work is still using the library while it is removed.
        model.waitForBackgroundWork();
        model.folders().removeTemporaryLibrary();
    }
}

void run(AppModel& model, double timeLimit, std::function<void(bool)> done) {
    run(model, timeLimit, reportURL(), std::move(done));
}

void run(AppModel& model, double timeLimit, std::filesystem::path reportFile, std::function<void(bool)> done) {
    auto state = std::make_shared<Run>(model, std::move(reportFile), std::move(done));
    model.importSample([state, timeLimit](std::optional<Uuid> id) {
        // Without an id there is nothing to wait for, so the report ends with this one failed
        // step.
        if (!id) {
            addStep(state->report, importStep, false, noSampleDetail);
            state->end();
            return;
        }
        state->sampleID = *id;
        addStep(state->report, importStep, true, "Imported " + RecordingNaming::importedTitle(sampleFileName));
        AppModel& model = state->model;
        // A read that throws becomes a missing meeting, which ends the wait at once instead of
        // being tried again. The model is also the context, so the polling stops when it is
        // destroyed.
        waitForProcessing([&model, id = *id] { return orNothing([&] { return model.store().meeting(id); }); },
                          [&model] { return model.speech()->state(); }, timeLimit, &model,
                          [state](std::optional<Meeting> meeting) { checkProcessed(state, meeting); });
    });
}

}  // namespace quorvel::SelfTest
