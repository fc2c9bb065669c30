#pragma once

#include <string_view>

namespace quorvel::platform::NameContext {

// A lower-cased word that, right after a sentence-initial given name, shows the name is the
// subject ("Bob said", "Mark will"), so "Bob" is not the verb "bob".
bool isSubjectCue(std::string_view lowerWord);

}  // namespace quorvel::platform::NameContext
