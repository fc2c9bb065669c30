import QtQuick
import QtQuick.Controls
import Quorvel

// A small capsule label, with an optional symbol before the text.
Item {
    id: badge
    property string text
    property string systemImage
    property color tint: Theme.accent

    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 4
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(badge.tint.r, badge.tint.g, badge.tint.b, 0.12)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3

        Symbol {
            objectName: "badgeSymbol"
            visible: badge.systemImage.length > 0
            name: badge.systemImage
            color: badge.tint
            size: label.font.pixelSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: label
            text: badge.text
            textFormat: Text.PlainText
            color: badge.tint
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption2Size
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
