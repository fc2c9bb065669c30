#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace quorvel {

// Serves "image://symbol/<name>/<colour>": our monochrome SVG symbol of that name, drawn at the
// requested size and tinted with the colour (any form QColor reads, e.g. "#ff3b30"). An unknown
// name gives an empty image.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Registers the provider on an engine that loads the views.
    static void install(QQmlEngine& engine);
};

}  // namespace quorvel
