import QtQuick
import QtQuick.Controls
import Quorvel

// The standard placeholder for missing content: a symbol, a title, a description and optional actions
// (the items given as children).
Item {
    id: placeholder
    property string title
    property string symbol
    property string description
    default property alias actions: actionRow.data

    Accessible.role: Accessible.StaticText
    Accessible.name: title

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 360)
        spacing: 8

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: placeholder.symbol.length > 0
            name: placeholder.symbol
            color: Theme.secondaryText
            size: 40
        }
        Label {
            objectName: "unavailableTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2Size
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "unavailableDescription"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            visible: text.length > 0
            text: placeholder.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
        Row {
            id: actionRow
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            topPadding: 4
        }
    }
}
