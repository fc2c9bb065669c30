#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

// Shared plumbing of the enums stored by their case names; each enum provides `caseName(E)`.

template <class E, std::size_t N>
std::optional<E> caseNamed(const std::array<E, N>& cases, std::string_view name) {
    for (const E value : cases) {
        if (caseName(value) == name) return value;
    }
    return std::nullopt;
}

// The JSON form of a case is its case name; any other text fails the read.
template <class E, std::size_t N>
E caseFromJson(const nlohmann::json& json, const std::array<E, N>& cases) {
    const auto name = json_fields::decode<std::string>(json);
    const auto value = caseNamed(cases, name);
    if (!value) throw nlohmann::json::type_error::create(302, "unknown case name \"" + name + "\"", &json);
    return *value;
}

}  // namespace quorvel
