/*
 * Writes a JSON value as text by walking it recursively, appending to one string passed down the
 * levels. Arrays and objects are laid out here, and other values go to nlohmann's dump, except
 * fractional numbers, which number() spells itself. That function splits a double into its
 * shortest digits and a decimal exponent, builds plain and exponent spellings from the two, and
 * picks one by the Numbers mode.
 */
#include "Platform/json/JsonText.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::platform::JsonText {
namespace {

constexpr auto replace = nlohmann::json::error_handler_t::replace;

// Plain decimals give way to the exponent form only where they are this much longer.
constexpr std::size_t readableExponentSaving = 5;

std::string leaf(const nlohmann::json& value, Numbers numbers) {
    if (value.is_number_float()) return number(value.get<double>(), numbers);
    // Without the replace handler, dump would throw on a string that is not UTF-8.
    return value.dump(-1, ' ', false, replace);
}

// The digits with a point after the first, when there are more, and the exponent: "1.25e-7".
std::string pointedForm(const std::string& digits, int exponent) {
    std::string text = digits.substr(0, 1);
    if (digits.size() > 1) text.append(".").append(digits, 1);
    return text.append("e").append(std::to_string(exponent));
}

void write(const nlohmann::json& value, int indent, Numbers numbers, int level, std::string& text) {
    const bool isObject = value.is_object();
    // A JSON null counts as empty too, hence the type checks inside. An empty container stays "[]"
    // or "{}" even when indenting.
    if ((!isObject && !value.is_array()) || value.empty()) {
        text += isObject ? "{}" : value.is_array() ? "[]" : leaf(value, numbers);
        return;
    }
    const auto lineBreak = [&](int depth) {
        if (indent < 0) return;
        text += '\n';
        text.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
    };
    text += isObject ? '{' : '[';
    bool first = true;
    for (auto item = value.begin(); item != value.end(); ++item) {
        if (!first) text += ',';
        first = false;
        lineBreak(level + 1);
        if (isObject) {
            // Wrapping the key in a json value gives it quotes and escapes. Only objects have
            // keys, so arrays must not come here.
            text += nlohmann::json(item.key()).dump(-1, ' ', false, replace);
            text += indent < 0 ? ":" : ": ";
        }
        write(item.value(), indent, numbers, level + 1, text);
    }
    lineBreak(level);
    text += isObject ? '}' : ']';
}

}  // namespace

std::string dump(const nlohmann::json& value, int indent, Numbers numbers) {
    std::string text;
    write(value, indent, numbers, 0, text);
    return text;
}

std::string number(double value, Numbers numbers) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back as this double, as d.ddde±x.
    std::array<char, 32> buffer{};
    // The sign is left off here and put back at the end, so the text starts with a digit. At most
    // 17 digits, a point and an exponent such as "e-308" fit easily in the buffer.
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer.data(), written.ptr);
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1) digits.erase(1, 1);  // the point
    // atoi accepts the plus sign and the leading zero: "1.28e+03" gives digits "128" and exponent
    // 3.
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const int count = static_cast<int>(digits.size());

    std::string fixed;
    if (exponent >= count - 1) {
        // Digits "128" with exponent 3 need one more zero: "1280.0".
        fixed = digits + std::string(static_cast<std::size_t>(exponent - (count - 1)), '0') + ".0";
    } else if (exponent >= 0) {
        // Digits "125" with exponent 1 are split after the second: "12.5".
        fixed = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
        // Digit "5" with exponent -2 gets one zero after the point: "0.05".
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // Each keeps a point or an exponent, so that it is read back as a fractional number again.
    const std::string pointed = pointedForm(digits, exponent);
    std::string chosen = fixed;
    if (numbers == Numbers::readable) {
        if (pointed.size() + readableExponentSaving <= fixed.size()) chosen = pointed;
    } else {
        // The digits as a whole number: 1280.0 gives "128e1", five characters against six for
        // "1.28e3" and "1280.0". On a tie the earlier form stays, so zero is "0.0", not "0e0".
        const std::string whole = digits + "e" + std::to_string(exponent - (count - 1));
        for (const std::string* candidate : {&pointed, &whole})
            if (candidate->size() < chosen.size()) chosen = *candidate;
    }
    // signbit also sees the minus of -0.0, which a comparison with zero would miss.
    return (std::signbit(value) ? "-" : "") + chosen;
}

}  // namespace quorvel::platform::JsonText
