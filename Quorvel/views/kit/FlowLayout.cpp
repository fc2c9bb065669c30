/*
 * Wraps child items into lines during the scene's polish step. Changes to the spacing, the width,
 * the children or their implicit sizes only call polish(), so several changes in one frame share
 * one layout. updatePolish() then gathers the shown children, measures them twice for the implicit
 * size and places them. measure() and place() follow the same wrapping rule and must change
 * together, or the reported height would not fit the lines placed.
 */
#include "Quorvel/views/kit/FlowLayout.hpp"

#include <algorithm>

namespace quorvel {

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) {}

// The item's own teardown lets go of the children, which then report themselves hidden: by then this is
// no longer a flow layout to tell.
FlowLayout::~FlowLayout() {
    for (QQuickItem* child : childItems()) disconnect(child, nullptr, this, nullptr);
}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

QSizeF FlowLayout::measure(const std::vector<QSizeF>& children, qreal availableWidth, qreal spacing) {
    qreal x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF& child : children) {
        // With widths 40, 50, 30, heights 10, 20, 10, an available width of 100 and spacing 10,
        // the second child ends exactly at 100 and stays; the third wraps to y = 30, giving 100 ×
        // 40.
        if (x > 0 && x + child.width() > availableWidth) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        x += child.width() + spacing;
        // x already includes the gap after this child, which must not count towards the line's
        // width.
        widest = std::max(widest, x - spacing);
        lineHeight = std::max(lineHeight, child.height());
    }
    return {std::min(availableWidth, widest), y + lineHeight};
}

std::vector<QPointF> FlowLayout::place(const std::vector<QSizeF>& children, const QRectF& bounds, qreal spacing) {
    std::vector<QPointF> corners;
    corners.reserve(children.size());
    qreal x = bounds.left(), y = bounds.top(), lineHeight = 0;
    for (const QSizeF& child : children) {
        if (x > bounds.left() && x + child.width() > bounds.right()) {
            x = bounds.left();
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        corners.emplace_back(x, y);
        lineHeight = std::max(lineHeight, child.height());
        x += child.width() + spacing;
    }
    return corners;
}

std::vector<QQuickItem*> FlowLayout::laidOutChildren() const {
    std::vector<QQuickItem*> children;
    for (QQuickItem* child : childItems()) {
        // A Repeater is an item among the children but draws nothing; its delegates are the children shown.
        if (child->isVisible() && !child->inherits("QQuickRepeater")) children.push_back(child);
    }
    return children;
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        QQuickItem* child = data.item;
        // Implicit sizes are watched, not actual ones: updatePolish() sets the actual sizes itself
        // and would otherwise schedule itself again.
        connect(child, &QQuickItem::implicitWidthChanged, this, &FlowLayout::childSizeChanged);
        connect(child, &QQuickItem::implicitHeightChanged, this, &FlowLayout::childSizeChanged);
        connect(child, &QQuickItem::visibleChanged, this, &FlowLayout::childSizeChanged);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A removed child may live on under another parent and must no longer trigger layouts
        // here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height has no part in the wrapping, and updatePolish() can change it through the implicit
    // height.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayout::childSizeChanged() { polish(); }

void FlowLayout::updatePolish() {
    const auto children = laidOutChildren();
    std::vector<QSizeF> sizes;
    sizes.reserve(children.size());
    for (QQuickItem* child : children) sizes.emplace_back(child->implicitWidth(), child->implicitHeight());

    // The open width gives the one-line width; the given width decides the wrapping and the height.
    setImplicitWidth(measure(sizes, std::numeric_limits<qreal>::infinity(), spacing_).width());
    const qreal available = widthValid() ? width() : std::numeric_limits<qreal>::infinity();
    // Narrowed only after the implicit width is set, which therefore still asks for a wide child's
    // full width.
    for (QSizeF& size : sizes) size.setWidth(std::min(size.width(), available));
    setImplicitHeight(measure(sizes, available, spacing_).height());

    const auto corners = place(sizes, QRectF(0, 0, available, 0), spacing_);
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i]->setPosition(corners[i]);
        children[i]->setSize(sizes[i]);
    }
}

}  // namespace quorvel
