/*
 * Makes, parses and prints 128-bit identifiers and carries them through JSON as text. Parsing and
 * printing share one layout of 32 hexadecimal digits and four dashes, so printed text parses back
 * to the same bytes, while lower-case input is printed in upper case.
 */
#include "QuorvelKit/library/Uuid.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <sys/random.h>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
    // Straight from the kernel: a seeded generator per thread would repeat whole sequences
    // across threads that draw the same seed.
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t filled = 0; filled < bytes.size();) {
        // The call may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from the bytes already filled.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    // Sets the version 4 and variant bits over the random ones: 0xFF becomes 0x4F here and 0xBF in
    // byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        // The high digit comes first: "3F" gives 0x30, then 0x30 | 0x0F = 0x3F. The 36 characters
        // less four dashes are 32 digits, which fill the 16 bytes exactly.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

void to_json(nlohmann::json& json, const Uuid& uuid) { json = uuid.string(); }

void from_json(const nlohmann::json& json, Uuid& uuid) {
    const auto parsed = Uuid::fromString(json.get<std::string>());
    // Checked before the assignment, so a malformed text leaves the target unchanged.
    if (!parsed) throw std::invalid_argument("malformed UUID");
    uuid = *parsed;
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Uuid>::operator()(const quorvel::Uuid& uuid) const noexcept {
    std::size_t seed = 0;
    for (const auto byte : uuid.bytes()) seed = seed * 131 + byte;
    return seed;
}
