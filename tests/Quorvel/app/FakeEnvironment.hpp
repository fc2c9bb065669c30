#pragma once

#include <map>
#include <string>

#include "Quorvel/app/Environment.hpp"

namespace quorvel::testing {

// An environment of exactly these variables.
inline Environment fakeEnvironment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace quorvel::testing
