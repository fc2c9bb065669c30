import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Why this copy of Quorvel ends at once, for a start from the desktop where no one reads its output.
Window {
    id: notice
    required property string message

    objectName: "launchNotice"
    title: "Quorvel"
    flags: Qt.Dialog
    width: 420
    height: content.implicitHeight + 2 * content.anchors.margins
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.windowBackground

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Label {
            objectName: "launchNoticeMessage"
            Layout.fillWidth: true
            text: notice.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
        Button {
            objectName: "launchNoticeOKButton"
            Layout.alignment: Qt.AlignRight
            text: "OK"
            focus: true
            onClicked: notice.close()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onEscapePressed: clicked()
        }
    }
}
