/*
 * Turns the outcome of a self-test into text: log lines while it runs and a JSON report for its
 * end. log() hands each finished line to the installed sink, or to standard error when there is
 * none, and one mutex guards both the sink and the output. writeReport() relies on the to_json
 * overloads, which the JSON library finds by argument type, while the from_json pair reads the
 * same keys back. The report's path comes from the command line, else from the temporary folder.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <mutex>
#include <utility>

#include <QSaveFile>
#include <QString>

#include "Quorvel/app/CommandLine.hpp"
#include "Quorvel/app/LaunchMode.hpp"
#include "Quorvel/app/SelfTest.hpp"
#include "QuorvelKit/library/JsonFields.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"

namespace quorvel::SelfTest {

namespace {

// Held while the sink runs, so a sink must not call log() or setLogSink() itself: std::mutex is
// not recursive.
std::mutex sinkLock;
LogSink& sink() {
    static LogSink installed;
    return installed;
}

// One write() of the whole line, so that lines from other writers never cut into it.
void writeToStandardError(std::string_view line) {
    // A short write carries on from the first unwritten byte and an interrupted one is repeated;
    // after any other failure the rest of the line is dropped.
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Cuts off instead of rounding, so 0.996 gives "99" and "100" appears only once the fraction
// reaches 1.
std::string percent(double fraction) { return std::to_string(static_cast<long long>(std::trunc(fraction * 100))); }

}  // namespace

void to_json(nlohmann::json& json, const Step& step) {
    json = {{"name", step.name}, {"passed", step.passed}, {"detail", step.detail}};
}

void from_json(const nlohmann::json& json, Step& step) {
    using namespace json_fields;
    step = {field<std::string>(json, "name"), field<bool>(json, "passed"), field<std::string>(json, "detail")};
}

void to_json(nlohmann::json& json, const Report& report) {
    json = {{"passed", report.passed},
            {"steps", report.steps},
            {"transcriptLines", report.transcriptLines},
            {"speakers", report.speakers},
            {"actionItems", report.actionItems},
            {"seconds", report.seconds}};
    json_fields::putOptional(json, "searchTopHit", report.searchTopHit);
    json_fields::putOptional(json, "answer", report.answer);
    json_fields::putOptional(json, "citation", report.citation);
}

void from_json(const nlohmann::json& json, Report& report) {
    using namespace json_fields;
    // Values are matched by position, not by key. The three optional strings stand side by side
    // with the same type, so swapping two of them would still compile.
    report = {field<bool>(json, "passed"),
              field<std::vector<Step>>(json, "steps"),
              field<std::int64_t>(json, "transcriptLines"),
              field<std::int64_t>(json, "speakers"),
              field<std::int64_t>(json, "actionItems"),
              optionalField<std::string>(json, "searchTopHit"),
              optionalField<std::string>(json, "answer"),
              optionalField<std::string>(json, "citation"),
              field<double>(json, "seconds")};
}

void setLogSink(LogSink replacement) {
    std::lock_guard lock(sinkLock);
    sink() = std::move(replacement);
}

void log(std::string_view message) {
    std::string line(linePrefix);
    line += message;
    line += '\n';
    std::lock_guard lock(sinkLock);
    if (sink())
        sink()(line);
    else
        writeToStandardError(line);
}

std::string describe(const SpeechModels::State& state) {
    using Case = SpeechModels::State::Case;
    switch (state.kind) {
        case Case::working:
            // With the text "Loading" and a progress of 0.5 this gives "Loading 50%".
            return state.text + " " + percent(state.progress) + "%";
        case Case::failed:
            return "failed: " + state.text;
        case Case::notDownloaded:
            return "not downloaded";
        case Case::ready:
            return "ready";
    }
    return {};
}

std::string progressLine(const Meeting& meeting, const SpeechModels::State& models) {
    return std::string(displayName(meeting.status)) + " " + percent(meeting.progress) +
           "% \u00b7 models: " + describe(models);
}

std::filesystem::path reportURL(const std::vector<std::string>& arguments, const Environment& environment) {
    // A relative path is resolved against the current folder at the time of this call; if that
    // fails, the path is used as it was given.
    if (const auto path = CommandLine::ofLaunch(arguments).value(reportOption)) {
        std::error_code error;
        auto file = std::filesystem::absolute(*path, error);
        return error ? std::filesystem::path(*path) : file;
    }
    return temporaryFolder(environment) / defaultReportName;
}

std::filesystem::path reportURL() { return reportURL(LaunchMode::processArguments(), processEnvironment()); }

std::optional<std::string> reportUsageError(const std::vector<std::string>& arguments) {
    const auto path = CommandLine::ofLaunch(arguments).value(reportOption);
    // No error both when the option is absent and when it has a value; only an option given with
    // an empty value is reported.
    if (!path || !path->empty()) return std::nullopt;
    return emptyReportPathError;
}

void writeReport(const Report& report, const std::filesystem::path& file) {
    try {
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler
        // would throw and leave no report.
        const std::string text =
            nlohmann::json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        // A temporary file beside the report, renamed over it once complete; a missing folder is not made.
        QSaveFile output(QString::fromStdString(file.string()));
        if (!output.open(QIODevice::WriteOnly)) return;
        // Cancelling discards the temporary file, so a report already at that path stays as it
        // was.
        if (output.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            output.cancelWriting();
            return;
        }
        output.commit();
    } catch (const std::exception&) {
        // The report is evidence only: the run's result does not depend on it.
    }
}

}  // namespace quorvel::SelfTest
