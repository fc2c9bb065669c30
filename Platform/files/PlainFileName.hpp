#pragma once

#include <string_view>

namespace quorvel::platform {

// Whether `name` names a file inside a folder and nothing else: not empty, not "." or "..", no "/",
// no NUL (which would end the name the system sees before the name that was checked), and not
// longer than a file name may be.
bool isPlainFileName(std::string_view name);

}  // namespace quorvel::platform
