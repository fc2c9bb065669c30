#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::platform::JsonText {

// The value as JSON text, like nlohmann's dump(indent) (a negative indent: all on one line), with texts
// that are not UTF-8 written with replacement characters, but with each fractional number in its
// shortest form that still reads back as the same fractional number ("9e9", not "9000000000.0"). So no
// number is written longer than the text it was read from, and a file rewritten whole stays within what
// its reader takes.
std::string dump(const nlohmann::json& value, int indent = -1);

// One finite number that way: fixed ("0.5", "100.0") unless the exponent form ("1e-7", "125e2") is
// shorter; "null" for one that is not finite, as nlohmann writes it.
std::string number(double value);

}  // namespace quorvel::platform::JsonText
