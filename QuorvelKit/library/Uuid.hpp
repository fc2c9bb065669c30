#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// A 128-bit identifier; new values are random (version 4), text is canonical upper case.
class Uuid {
public:
    Uuid() = default;  // the nil identifier
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    // Accepts the 8-4-4-4-12 hexadecimal form in either letter case; anything else is absent.
    static std::optional<Uuid> fromString(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

void to_json(nlohmann::json& json, const Uuid& uuid);
void from_json(const nlohmann::json& json, Uuid& uuid);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Uuid> {
    std::size_t operator()(const quorvel::Uuid& uuid) const noexcept;
};
