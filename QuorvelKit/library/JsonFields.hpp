#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel::json_fields {

// Strict readers for the records' JSON forms: a missing key, a null or a value of another JSON
// type fails the whole read with a nlohmann::json::exception (nlohmann alone would accept a
// boolean for a number or truncate 1.5 to an integer).

template <class T>
T decode(const nlohmann::json& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

[[noreturn]] inline void fail(const nlohmann::json& value, const char* expected) {
    throw nlohmann::json::type_error::create(302, std::string("expected ") + expected + ", found " + value.type_name(),
                                             &value);
}

// The text of a failure without nlohmann's "[json.exception.…] " prefix.
inline std::string_view message(const nlohmann::json::exception& error) {
    const std::string_view text = error.what();
    const auto end = text.find("] ");
    return end == std::string_view::npos ? text : text.substr(end + 2);
}

// Decodes a member's value; a failure names the innermost member it happened in.
template <class T>
T member(const nlohmann::json& value, const char* key) {
    try {
        return decode<T>(value);
    } catch (const nlohmann::json::type_error& error) {
        if (message(error).starts_with("member ")) throw;
        throw nlohmann::json::type_error::create(
            302, std::string("member \"") + key + "\": " + std::string(message(error)), &value);
    }
}
}  // namespace detail

template <class T>
T decode(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) detail::fail(value, "a boolean");
        return value.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) detail::fail(value, "a number");
        return value.get<T>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number_integer()) detail::fail(value, "an integer");
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) detail::fail(value, "a string");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, Uuid>) {
        const auto uuid = Uuid::fromString(decode<std::string>(value));
        if (!uuid) detail::fail(value, "a UUID");
        return *uuid;
    } else if constexpr (detail::IsVector<T>::value) {
        if (!value.is_array()) detail::fail(value, "an array");
        T result;
        result.reserve(value.size());
        for (const auto& element : value) result.push_back(decode<typename T::value_type>(element));
        return result;
    } else {
        if (value.is_null()) detail::fail(value, "a value");
        return value.get<T>();
    }
}

// A required key of an object.
template <class T>
T field(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) detail::fail(object, "an object");
    const auto found = object.find(key);
    if (found == object.end())
        throw nlohmann::json::out_of_range::create(403, std::string("member \"") + key + "\" is missing", &object);
    return detail::member<T>(*found, key);
}

// An optional key: missing or null reads as absent.
template <class T>
std::optional<T> optionalField(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) detail::fail(object, "an object");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return detail::member<T>(*found, key);
}

// Writes an optional field only when present.
template <class T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace quorvel::json_fields
