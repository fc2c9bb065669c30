import QtQuick
import QtQuick.Controls
import Quorvel

// A menu item that shows its command's shortcut at the right edge, as desktop menus do.
MenuItem {
    id: item

    property string shortcutText

    contentItem: Item {
        implicitWidth: title.implicitWidth + (keys.text.length > 0 ? keys.implicitWidth + 32 : 0)
        implicitHeight: Math.max(title.implicitHeight, keys.implicitHeight)

        readonly property color textColor: item.highlighted || item.down ? item.palette.highlightedText
                                                                         : item.palette.text

        Label {
            id: title
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            font: item.font
            color: parent.textColor
        }
        Label {
            id: keys
            objectName: "shortcutText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            textFormat: Text.PlainText
            font: item.font
            color: parent.textColor
            opacity: 0.7
        }
    }
}
