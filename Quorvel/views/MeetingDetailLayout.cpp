/*
 * Decides whether a width counts as wide, and caps the insights' share of it.
 */
#include "Quorvel/views/MeetingDetailLayout.hpp"

#include <algorithm>

namespace quorvel {

bool MeetingDetailLayout::isWide(double width) { return width > narrowUpTo; }

double MeetingDetailLayout::insightsWidth(double width) { return std::min(insightsShare * width, insightsMaxWidth); }

}  // namespace quorvel
