#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// Where a meeting's processing stands; stored by case name.
enum class ProcessingStatus {
    queued,
    waitingForModels,
    transcribing,
    identifyingSpeakers,
    indexing,
    summarizing,
    ready,
    failed,
};

std::string_view caseName(ProcessingStatus status);
std::optional<ProcessingStatus> fromProcessingStatusCaseName(std::string_view name);
std::string_view displayName(ProcessingStatus status);
// Every status but ready and failed, queued included.
bool isInProgress(ProcessingStatus status);

void to_json(nlohmann::json& json, ProcessingStatus status);
void from_json(const nlohmann::json& json, ProcessingStatus& status);

}  // namespace quorvel
