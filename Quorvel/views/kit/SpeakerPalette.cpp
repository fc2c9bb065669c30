/*
 * Looks up a speaker's colour in one of two fixed tables, both indexed through paletteIndex() so
 * that the two shades of a speaker stay paired.
 */
#include "Quorvel/views/kit/SpeakerPalette.hpp"

#include <array>

namespace quorvel {

QColor SpeakerPalette::colorAt(int colorIndex) {
    static const std::array<QColor, count> colors = {
        QColor::fromRgbF(0.36f, 0.42f, 0.95f), QColor::fromRgbF(0.90f, 0.45f, 0.20f),
        QColor::fromRgbF(0.18f, 0.64f, 0.52f), QColor::fromRgbF(0.78f, 0.30f, 0.62f),
        QColor::fromRgbF(0.55f, 0.47f, 0.86f), QColor::fromRgbF(0.24f, 0.60f, 0.84f),
        QColor::fromRgbF(0.70f, 0.55f, 0.16f), QColor::fromRgbF(0.86f, 0.31f, 0.36f),
    };
    // Index 9 gives 1; for -1 the remainder is -1, and adding 8 makes it 7, the last entry.
    return colors[std::size_t(paletteIndex(colorIndex))];
}

QColor SpeakerPalette::textColorAt(int colorIndex) {
    // Must keep the order of the table in colorAt().
    static const std::array<QColor, count> colors = {
        QColor(0x43, 0x55, 0xf0), QColor(0xac, 0x4b, 0x16), QColor(0x21, 0x75, 0x5f), QColor(0xb1, 0x38, 0x89),
        QColor(0x6c, 0x52, 0xd1), QColor(0x22, 0x6d, 0x9f), QColor(0x80, 0x64, 0x1d), QColor(0xc7, 0x28, 0x37),
    };
    return colors[std::size_t(paletteIndex(colorIndex))];
}

}  // namespace quorvel
