import QtQuick
import QtQuick.Controls
import Quorvel

// A tab of the settings window: its symbol over its text.
TabButton {
    id: tab
    property string symbol

    width: implicitWidth
    padding: 6
    leftPadding: 12
    rightPadding: 12
    Accessible.name: text

    FocusRing {
        anchors.fill: parent
        radius: 6
        control: tab
    }

    contentItem: Column {
        spacing: 3

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: tab.symbol
            color: tab.checked ? Theme.accent : Theme.secondaryText
            size: 20
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tab.text
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize + 1
            color: tab.checked ? Theme.accentText : Theme.secondaryText
        }
    }
}
