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
    return colors[std::size_t(paletteIndex(colorIndex))];
}

}  // namespace quorvel
