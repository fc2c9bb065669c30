/*
 * Formats second counts as a clock position, a rounded duration or a phrase for use in a sentence.
 * Each function rounds first and passes the result through wholeSeconds, so the integer arithmetic
 * that follows cannot meet NaN, infinity or an out-of-range value.
 */
#include "QuorvelKit/text/TimeFormat.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quorvel::TimeFormat {
namespace {

// Times beyond what a 64-bit count of seconds holds are clamped to it rather than overflowing.
std::int64_t wholeSeconds(double rounded) {
    // Must come before the casts, since converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(rounded)) return 0;
    constexpr double limit = 9.2e18;
    if (rounded >= limit) return static_cast<std::int64_t>(limit);
    if (rounded <= -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(rounded);
}

std::string formatted(const char* format, long long a, long long b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

std::string formatted(const char* format, long long a, long long b, long long c) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

}  // namespace

std::string clock(double seconds) {
    const std::int64_t n = wholeSeconds(std::floor(seconds));
    const long long m = n < 0 ? 0 : n;
    // Negative values take this branch too, with m already raised to 0.
    if (n < 3600) return formatted("%lld:%02lld", m / 60, m % 60);
    return formatted("%lld:%02lld:%02lld", m / 3600, m / 60 % 60, m % 60);
}

std::string duration(double seconds) {
    std::int64_t s = wholeSeconds(std::round(seconds));
    if (s < 0) s = 0;
    if (s <= 59) return std::to_string(s) + " sec";
    // Adding half a minute makes the divisions round to the nearest minute: 3569 gives 3599 and
    // "59 min", while 3570 gives 3600 and "1 hr" rather than "60 min".
    const std::int64_t u = s + 30;
    const std::int64_t minutes = u / 60;
    if (u <= 3599) return std::to_string(minutes) + " min";
    const std::int64_t hours = u / 3600;
    const std::int64_t rest = minutes % 60;
    if (rest == 0) return std::to_string(hours) + " hr";
    return std::to_string(hours) + " hr " + std::to_string(rest) + " min";
}

std::string lengthPhrase(double seconds) {
    const std::int64_t m = wholeSeconds(std::round(seconds / 60));
    const std::int64_t k = m < 1 ? 1 : m;
    // 89 minutes stays "89-minute", 90 becomes "1.5-hour" and 120 becomes "2-hour".
    if (m <= 89) return std::to_string(k) + "-minute";
    const double hours = static_cast<double>(k) / 60;
    if (hours == std::floor(hours)) return std::to_string(k / 60) + "-hour";
    // to_chars keeps the point as decimal separator whatever the process locale says.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr) + "-hour";
}

}  // namespace quorvel::TimeFormat
