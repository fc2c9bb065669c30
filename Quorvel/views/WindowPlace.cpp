#include "WindowPlace.hpp"

#include <QWindow>

namespace quorvel {

void WindowPlace::resize(QWindow* window, int width, int height) {
    if (window == nullptr || window->size() == QSize(width, height)) return;
    // Reading the frame's place reads its margins afresh.
    const QPoint frame = window->framePosition();
    window->resize(width, height);
    window->setFramePosition(frame);
}

}  // namespace quorvel
