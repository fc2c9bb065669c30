import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// An explanation in a settings form, wrapping over the form's width.
Label {
    property bool caption: false

    Layout.fillWidth: true
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: caption ? Theme.captionSize : Theme.calloutSize
    color: Theme.secondaryText
}
