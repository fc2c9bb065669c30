import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// A switch row of a settings form: its text at the leading edge, the switch at the trailing edge.
RowLayout {
    id: row
    property string text
    property bool checked
    property alias control: toggle
    signal toggled(bool checked)

    Layout.fillWidth: true
    spacing: 12

    Label {
        text: row.text
        textFormat: Text.PlainText
        // One line: a wrapped text in a row keeps the height of an earlier, narrower layout.
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        color: row.enabled ? Theme.primaryText : Theme.tertiaryText
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
    Switch {
        id: toggle
        checked: row.checked
        onToggled: row.toggled(checked)
        Accessible.name: row.text
        Layout.alignment: Qt.AlignVCenter
        FocusRing {
            control: toggle
            anchors.fill: parent
            anchors.margins: -2
            radius: height / 2
        }
    }
}
