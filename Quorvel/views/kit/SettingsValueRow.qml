import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// A labelled row of a settings form: the label at the leading edge, the value (with an optional symbol)
// at the trailing edge, in the secondary colour.
RowLayout {
    id: row
    property string label
    property string value
    property string symbol
    property alias valueItem: valueText

    Layout.fillWidth: true
    spacing: 12

    Label {
        text: row.label
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        color: Theme.primaryText
        Layout.alignment: Qt.AlignTop
    }
    // Selectable, so that a path can be copied; it wraps where it must, keeping to the trailing edge.
    TextEdit {
        id: valueText
        text: row.value
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        horizontalAlignment: TextEdit.AlignRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        color: Theme.secondaryText
        selectionColor: Theme.accent
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        Symbol {
            visible: row.symbol.length > 0
            name: row.symbol
            color: Theme.secondaryText
            size: 13
            anchors.right: parent.right
            anchors.rightMargin: parent.contentWidth + 5
            y: (parent.font.pixelSize * 1.3 - height) / 2
        }
    }
}
