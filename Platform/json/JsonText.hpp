#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::platform::JsonText {

// How fractional numbers are written. Each form reads back as the same fractional number: it keeps a
// point or an exponent, and the fewest digits that give the same double.
enum class Numbers {
    // For people to read: plain decimals ("1280.0", "100.0", "0.5", "0.000001"), unless the exponent
    // form is at least five characters shorter ("1e-7", "9e9", "1.7976931348623157e308").
    readable,
    // The shortest text ("128e1" for 1280.0, "1e2" for 100.0, "0.5"): no number is written longer than
    // the text it was read from, so a file rewritten whole stays within what its reader takes.
    shortest,
};

// The value as JSON text, like nlohmann's dump(indent) (a negative indent: all on one line), with texts
// that are not UTF-8 written with replacement characters, and fractional numbers in the given form.
std::string dump(const nlohmann::json& value, int indent = -1, Numbers numbers = Numbers::shortest);

// One finite number that way; "null" for one that is not finite, as nlohmann writes it.
std::string number(double value, Numbers numbers = Numbers::shortest);

}  // namespace quorvel::platform::JsonText
