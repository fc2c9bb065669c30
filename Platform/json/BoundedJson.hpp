#pragma once

#include <istream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::platform::BoundedJson {

// JSON read from outside: files, replies. The parser keeps its nesting on the heap, but copying,
// comparing and writing a value recurse once per level, so a few kilobytes of brackets nested
// thousands deep would overflow the stack long after the read. Our own files and Claude's replies
// nest a handful of levels; deeper text is refused as it is read.
inline constexpr int maximumDepth = 64;

// The value of the whole text. Throws JsonReadError when it is not JSON, holds a number beyond a
// double's range, or nests arrays and objects more than maximumDepth deep.
nlohmann::json parse(std::string_view text);
nlohmann::json parse(std::istream& stream);

}  // namespace quorvel::platform::BoundedJson
