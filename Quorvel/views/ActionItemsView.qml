import QtQuick
import QtQuick.Controls
import Quorvel

// Every action item of the library under its meeting, the open ones unless "Show Done" is on.
Item {
    id: screen

    ActionItemsModel {
        id: items
        app: App
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    Item {
        id: header
        width: parent.width
        height: 44

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "Action Items"
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title3Size
            font.weight: Font.DemiBold
        }
        Button {
            id: showDone
            objectName: "showDoneButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Show Done"
            checkable: true
            checked: items.showDone
            onToggled: items.showDone = checked
            icon.source: "image://symbol/checkmark.circle/" + (checked ? Theme.accent : Theme.primaryText)
            icon.width: 14
            icon.height: 14
            font.pixelSize: Theme.calloutSize
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Show completed items"
            Accessible.description: ToolTip.text
            FocusRing {
                control: showDone
                anchors.fill: parent
                anchors.margins: -2
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    Column {
        visible: items.showsPlaceholder
        anchors.centerIn: list
        width: Math.min(list.width - 40, 360)
        spacing: 8
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "checklist.checked"
            color: Theme.secondaryText
            size: 40
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: items.placeholderTitle
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: items.placeholderDescription
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
    }

    // One Tab stop: the arrows move among the items, Space marks one done or open, Return plays from it.
    KeyboardList {
        id: list
        objectName: "actionItemList"
        visible: !items.showsPlaceholder
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        model: items
        clip: true
        topMargin: 8
        bottomMargin: 16
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Action Items"
        onSpacePressed: row => items.setDone(row, !currentItem.model.isDone)
        onActivated: row => items.jump(row)

        section.property: "meetingID"
        section.delegate: Item {
            required property string section
            width: ListView.view.width
            height: 40

            AbstractButton {
                id: title
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: add.left
                anchors.rightMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                text: items.meetingTitle(parent.section)
                Accessible.name: text
                onClicked: items.openMeeting(parent.section)
                contentItem: Label {
                    text: title.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                }
            }
            Button {
                id: add
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: title.verticalCenter
                text: "Add to Reminders"
                font.pixelSize: Theme.calloutSize
                padding: 3
                leftPadding: 8
                rightPadding: 8
                onClicked: items.addToReminders(parent.section)
            }
        }

        delegate: Item {
            id: entry
            required property int index
            required property var model
            width: ListView.view.width
            height: row.implicitHeight + 6

            Rectangle {
                x: 12
                width: parent.width - 24
                height: parent.height
                color: Theme.secondaryBackground
            }
            ActionItemRow {
                id: row
                x: 24
                y: 3
                width: parent.width - 48
                text: entry.model.text
                isDone: entry.model.isDone
                owner: entry.model.owner
                dueText: entry.model.dueText
                isOverdue: entry.model.isOverdue
                inReminders: entry.model.inReminders
                timestamp: entry.model.timestamp
                showsFocus: list.activeFocus && entry.ListView.isCurrentItem
                onDoneToggled: done => items.setDone(index, done)
                onJumped: items.jump(index)
            }
        }
    }
}
