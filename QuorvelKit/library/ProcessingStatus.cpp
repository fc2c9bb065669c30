/*
 * Converts a processing status to its stored name, its label for the user and JSON, and back from
 * a name or JSON. Writing goes through the switch in caseName, while both readers hand the cases
 * array to the shared helpers. A new status therefore needs an entry in the enum, in the array and
 * in both switches.
 */
#include "QuorvelKit/library/ProcessingStatus.hpp"

#include "QuorvelKit/library/CaseNames.hpp"

namespace quorvel {

namespace {

// The array takes its size from its entries, so the compiler does not notice a status missing
// here. Such a status could still be written by caseName, but the readers would not be offered it.
constexpr std::array cases{
    ProcessingStatus::queued,       ProcessingStatus::waitingForModels,
    ProcessingStatus::transcribing, ProcessingStatus::identifyingSpeakers,
    ProcessingStatus::indexing,     ProcessingStatus::summarizing,
    ProcessingStatus::ready,        ProcessingStatus::failed,
};

}  // namespace

std::string_view caseName(ProcessingStatus status) {
    switch (status) {
        case ProcessingStatus::queued:
            return "queued";
        case ProcessingStatus::waitingForModels:
            return "waitingForModels";
        case ProcessingStatus::transcribing:
            return "transcribing";
        case ProcessingStatus::identifyingSpeakers:
            return "identifyingSpeakers";
        case ProcessingStatus::indexing:
            return "indexing";
        case ProcessingStatus::summarizing:
            return "summarizing";
        case ProcessingStatus::ready:
            return "ready";
        case ProcessingStatus::failed:
            return "failed";
    }
    // Reached only by a value outside the enum, such as a cast integer. Without a default label,
    // the compiler can warn when a switch misses a status.
    return {};
}

std::optional<ProcessingStatus> fromProcessingStatusCaseName(std::string_view name) { return caseNamed(cases, name); }

// JSON holds the case name instead, so these labels can be reworded without touching stored data.
std::string_view displayName(ProcessingStatus status) {
    switch (status) {
        case ProcessingStatus::queued:
            return "Waiting to start";
        case ProcessingStatus::waitingForModels:
            return "Waiting for speech models";
        case ProcessingStatus::transcribing:
            return "Transcribing";
        case ProcessingStatus::identifyingSpeakers:
            return "Identifying speakers";
        case ProcessingStatus::indexing:
            return "Indexing for search";
        case ProcessingStatus::summarizing:
            return "Writing summary";
        case ProcessingStatus::ready:
            return "Ready";
        case ProcessingStatus::failed:
            return "Needs attention";
    }
    return {};
}

// Works by exclusion, so a newly added status counts as in progress until it is named here.
bool isInProgress(ProcessingStatus status) {
    return status != ProcessingStatus::ready && status != ProcessingStatus::failed;
}

void to_json(nlohmann::json& json, ProcessingStatus status) { json = caseName(status); }

void from_json(const nlohmann::json& json, ProcessingStatus& status) { status = caseFromJson(json, cases); }

}  // namespace quorvel
