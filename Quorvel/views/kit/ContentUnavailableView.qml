import QtQuick
import QtQuick.Controls
import Quorvel

// Stands where content is missing: a symbol, a title, a description and, optionally, actions.
Item {
    id: placeholder
    property string title
    property string systemImage
    property string description
    // The action buttons, in a row under the description.
    default property alias actions: actionRow.data

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        spacing: 8

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: placeholder.systemImage
            color: Theme.secondaryText
            size: 40
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2Size
            font.weight: Font.Bold
        }
        Label {
            objectName: "placeholderDescription"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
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
            topPadding: 6
            spacing: 8
        }
    }
}
