import QtQuick
import QtQuick.Controls
import Quorvel

// One action item: a checkbox for its done flag, its text, and a line with its owner, due date or
// phrase, whether it is in Reminders, and its moment. The checkbox never flips by itself: it shows what
// the store holds once the owner of the row hands in the reloaded item. The row is reached by keys
// through its list, which takes one Tab stop; its checkbox and moment are for the pointer.
Item {
    id: row
    property string text
    property bool isDone
    property string owner
    property string dueText
    property bool isOverdue
    property bool inReminders
    property real timestamp
    // A meeting title for the detail line; empty for none.
    property string showsMeeting
    // The row the keyboard is on, while its list has the focus.
    property bool showsFocus
    signal doneToggled(bool done)
    signal jumped

    component DetailLabel: Row {
        property alias text: label.text
        property alias symbol: icon.name
        property color tint: Theme.secondaryText
        spacing: 3
        Symbol {
            id: icon
            color: parent.tint
            size: Theme.captionSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: label
            textFormat: Text.PlainText
            color: parent.tint
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    objectName: "actionItem"
    implicitHeight: Math.max(check.implicitHeight, column.implicitHeight)
    implicitWidth: 240
    Accessible.role: Accessible.ListItem
    Accessible.name: text
    Accessible.focused: showsFocus
    // Ticked from the keyboard on the row itself, so the row says whether it is done.
    Accessible.checkable: true
    Accessible.checked: isDone

    // Inside the few points a list leaves around its rows, so that no clip cuts it.
    FocusRing {
        objectName: "actionItemFocus"
        anchors.fill: parent
        anchors.leftMargin: -4
        anchors.rightMargin: -4
        anchors.topMargin: -3
        anchors.bottomMargin: -3
        visible: row.showsFocus
    }

    CheckBox {
        id: check
        objectName: "actionItemCheckBox"
        padding: 0
        focusPolicy: Qt.NoFocus
        checkState: row.isDone ? Qt.Checked : Qt.Unchecked
        nextCheckState: function () {
            row.doneToggled(!row.isDone);
            return checkState;
        }
        Accessible.name: row.text
        // The style's own outline is too faint to make out on the rows; this box has a firmer edge.
        indicator: Rectangle {
            implicitWidth: 14
            implicitHeight: 14
            x: check.leftPadding + (check.availableWidth - width) / 2
            y: check.topPadding + (check.availableHeight - height) / 2
            radius: 2
            color: check.down ? Theme.quaternaryFill : Theme.windowBackground
            border.width: 1
            border.color: Theme.controlEdge
            Symbol {
                anchors.centerIn: parent
                visible: check.checkState === Qt.Checked
                name: "checkmark"
                size: 10
                color: Theme.primaryText
            }
        }
    }

    Column {
        id: column
        anchors.left: check.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        spacing: 3

        Label {
            width: parent.width
            text: row.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.strikeout: row.isDone
            color: row.isDone ? Theme.secondaryText : Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }

        Item {
            width: parent.width
            implicitHeight: Math.max(details.implicitHeight, jump.implicitHeight)

            Row {
                id: details
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - jump.width - 8)
                clip: true
                spacing: 8

                DetailLabel {
                    visible: row.owner.length > 0
                    text: row.owner
                    symbol: "person.fill"
                }
                DetailLabel {
                    visible: row.dueText.length > 0
                    text: row.dueText
                    symbol: "calendar"
                    tint: row.isOverdue ? Theme.red : Theme.secondaryText
                }
                Symbol {
                    visible: row.inReminders
                    name: "bell.fill"
                    color: Theme.secondaryText
                    size: Theme.captionSize
                    anchors.verticalCenter: parent.verticalCenter
                    HoverHandler {
                        id: bellHover
                    }
                    ToolTip.visible: bellHover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: "In Reminders"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ToolTip.text
                }
                Label {
                    visible: row.showsMeeting.length > 0
                    text: row.showsMeeting
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            TimestampButton {
                id: jump
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                time: row.timestamp
                subject: row.text
                focusPolicy: Qt.NoFocus
                onClicked: row.jumped()
            }
        }
    }
}
