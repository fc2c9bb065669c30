/*
 * Identifies a voice profile by its case-folded name.
 */
#include "QuorvelKit/search/VoiceProfile.hpp"

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

std::string VoiceProfile::id() const { return Unicode::caseFolded(name); }

}  // namespace quorvel
