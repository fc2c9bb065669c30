import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// A symbol followed by a text.
RowLayout {
    id: label
    property string text
    property string symbol

    Layout.fillWidth: true
    spacing: 8

    Symbol {
        name: label.symbol
        color: Theme.accent
        size: 15
    }
    Label {
        text: label.text
        textFormat: Text.PlainText
        // One line: a wrapped text in a row keeps the height of an earlier, narrower layout.
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        color: Theme.primaryText
        Layout.fillWidth: true
    }
}
