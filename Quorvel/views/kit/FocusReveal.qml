import QtQuick
import Quorvel

// Scrolls the flickable so that a control inside it that takes the keyboard focus comes into view.
Connections {
    required property Flickable flickable
    readonly property real margin: 8

    target: flickable.Window.window
    function onActiveFocusItemChanged() {
        const item = flickable.Window.activeFocusItem;
        let inside = item;
        while (inside && inside !== flickable)
            inside = inside.parent;
        if (!inside || item === flickable)
            return;
        const area = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height);
        const top = flickable.originY;
        const bottom = Math.max(top, flickable.originY + flickable.contentHeight - flickable.height);
        if (area.y - margin < flickable.contentY)
            flickable.contentY = Math.max(top, area.y - margin);
        else if (area.y + area.height + margin > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(bottom, area.y + area.height + margin - flickable.height);
    }
}
