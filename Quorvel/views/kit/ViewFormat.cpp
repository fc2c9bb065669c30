/*
 * Turns times, levels and fractions into what the views show.
 */
#include "Quorvel/views/kit/ViewFormat.hpp"

#include <algorithm>
#include <cmath>

#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel {

QString ViewFormat::clock(double seconds) { return QString::fromStdString(TimeFormat::clock(seconds)); }

bool ViewFormat::isBarLit(float level, int index, int bars) {
    // At level 0.5, four bars light 0 and 1.
    return bars > 0 && level > static_cast<float>(index) / static_cast<float>(bars);
}

int ViewFormat::percent(double fraction) {
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (!std::isfinite(fraction)) return 0;
    return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
}

}  // namespace quorvel
