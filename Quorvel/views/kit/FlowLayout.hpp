#pragma once

#include <limits>
#include <vector>

#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

namespace quorvel {

// Lays its children out left to right at their implicit sizes and starts a new line when the next
// child would cross the right edge. A child ending exactly at the edge stays on its line; the first
// child of a line never moves down, and one wider than the line is narrowed to it.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem* parent = nullptr);
    ~FlowLayout() override;

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

    // The size the children need within `availableWidth` (infinite when the width is open).
    static QSizeF measure(const std::vector<QSizeF>& children, qreal availableWidth, qreal spacing);
    // The top-left corner of each child within `bounds`.
    static std::vector<QPointF> place(const std::vector<QSizeF>& children, const QRectF& bounds, qreal spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    std::vector<QQuickItem*> laidOutChildren() const;
    void childSizeChanged();

    qreal spacing_ = 0;
};

}  // namespace quorvel
