/*
 * Reads the system clock and converts dates to and from JSON, keeping fractions of a second.
 */
#include "QuorvelKit/library/Date.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace quorvel {

Date Date::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(since).count());
}

void to_json(nlohmann::json& json, const Date& date) { json = date.secondsSince1970(); }

void from_json(const nlohmann::json& json, Date& date) {
    // Checked first because get<double>() would also accept a boolean and turn true into 1.0.
    if (!json.is_number()) throw nlohmann::json::type_error::create(302, "date must be a number", &json);
    date = Date(json.get<double>());
}

}  // namespace quorvel
