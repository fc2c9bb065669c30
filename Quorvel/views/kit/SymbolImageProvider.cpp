/*
 * Turns an image id into a tinted bitmap: requestImage() splits off the colour, loads the named
 * SVG from the resources, fits it to the requested size, draws it and recolours what was drawn.
 */
#include "Quorvel/views/kit/SymbolImageProvider.hpp"

#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace quorvel {
namespace {

constexpr int defaultSide = 16;

bool isSymbolName(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        if (!(c.isLower() || c.isDigit() || c == u'.')) return false;
    }
    return true;
}

}  // namespace

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Without a slash the whole id is the name and the symbol is black.
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor color = slash < 0 ? QColor(Qt::black) : QColor(id.mid(slash + 1));

    // Names are plain symbol names, so an id can never point outside the symbol set.
    QSvgRenderer renderer;
    if (isSymbolName(name)) renderer.load(QStringLiteral(":/qt/qml/Quorvel/views/symbols/%1.svg").arg(name));
    const QSize natural = renderer.isValid() ? renderer.defaultSize() : QSize(defaultSide, defaultSide);
    // A 16 × 16 symbol requested at 32 × 24 becomes 24 × 24; a request with a zero side falls back
    // to the natural size.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty()
                             ? natural.scaled(requestedSize, Qt::KeepAspectRatio)
                             : natural;
    if (size) *size = target;

    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // SourceIn keeps the alpha already drawn and replaces its colour, so the image must start
    // transparent or the whole rectangle would be filled.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::black));
    return image;
}

void SymbolImageProvider::install(QQmlEngine& engine) {
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}

}  // namespace quorvel
