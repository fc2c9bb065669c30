import QtQuick
import QtQuick.Controls
import Quorvel

// A menu as wide as its widest item, so that titles and shortcuts never run into each other.
Menu {
    id: menu

    width: {
        let widest = 200
        for (let index = 0; index < menu.count; ++index) {
            const item = menu.itemAt(index)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest + menu.leftPadding + menu.rightPadding
    }

    // Where the item stands among the menu's items, or -1.
    function indexOf(item) {
        for (let index = 0; index < menu.count; ++index) {
            if (menu.itemAt(index) === item)
                return index
        }
        return -1
    }
}
