#pragma once

#include <compare>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// A point in time: seconds since 1970-01-01 00:00:00 UTC.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    static Date now();

    constexpr double secondsSince1970() const { return seconds_; }
    constexpr Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

    // Numeric comparison, so a negative zero equals zero.
    constexpr bool operator==(const Date& other) const { return seconds_ == other.seconds_; }
    constexpr std::partial_ordering operator<=>(const Date& other) const { return seconds_ <=> other.seconds_; }

private:
    double seconds_ = 0;
};

// JSON form: seconds since 1970 as a number.
void to_json(nlohmann::json& json, const Date& date);
void from_json(const nlohmann::json& json, Date& date);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Date> {
    std::size_t operator()(const quorvel::Date& date) const noexcept {
        const double seconds = date.secondsSince1970();
        return std::hash<double>{}(seconds == 0 ? 0.0 : seconds);
    }
};
