import QtQuick
import Quorvel

// Scrolls the flickable so that a control inside it that takes the keyboard focus comes into view; for a
// list inside it, the list's current row.
QtObject {
    id: revealer
    required property Flickable flickable
    readonly property real margin: 8

    function reveal(item) {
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

    readonly property Connections watcher: Connections {
        target: revealer.flickable.Window.window
        function onActiveFocusItemChanged() {
            const item = revealer.flickable.Window.activeFocusItem;
            revealer.reveal(item && item.currentItem ? item.currentItem : item);
        }
    }
}
