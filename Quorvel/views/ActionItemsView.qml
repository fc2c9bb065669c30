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

    // Tab goes down the screen as it shows it: Show Done, then each meeting's header, with the list of items
    // (one stop) after the header of the group that holds the item the keyboard is on. The headers are
    // left out of the window's own Tab order, which would take them in the order they were made.
    function tabStops() {
        const stops = [{ item: showDone, y: -Infinity, order: 0 }];
        const built = list.contentItem.children;
        for (let index = 0; index < built.length; ++index) {
            const child = built[index];
            if (child.titleButton && child.visible)
                stops.push({ item: child.titleButton, y: child.y, order: 0 },
                           { item: child.addButton, y: child.y, order: 1 });
        }
        if (list.visible && list.count > 0) {
            const row = Math.max(0, list.currentIndex);
            const entry = list.itemAtIndex(row);
            const rowAbove = row < list.indexAt(0, list.contentY + list.height / 2);
            stops.push({ item: list, y: entry ? entry.y : (rowAbove ? -Infinity : Infinity), order: 2 });
        }
        stops.sort((a, b) => a.y - b.y || a.order - b.order);
        return stops.map(stop => stop.item);
    }
    // Whether the focus moved on from `from`; at either end the window's own order takes over.
    function tab(from, forward) {
        const stops = tabStops();
        const at = stops.indexOf(from);
        const next = at + (forward ? 1 : -1);
        if (at < 0 || next < 0 || next >= stops.length)
            return false;
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason;
        if (stops[next] === list)
            list.takeFocus(reason);
        else
            stops[next].forceActiveFocus(reason);
        return true;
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
            Keys.onTabPressed: event => event.accepted = screen.tab(showDone, true)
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
        Keys.onTabPressed: event => event.accepted = screen.tab(list, true)
        Keys.onBacktabPressed: event => event.accepted = screen.tab(list, false)

        section.property: "meetingID"
        section.delegate: Item {
            id: group
            required property string section
            readonly property string meetingTitle: items.meetingTitle(section)
            readonly property Item titleButton: title
            readonly property Item addButton: add
            width: ListView.view.width
            height: 40

            component GroupButton: Button {
                id: groupButton
                objectName: "actionItemsGroupButton"
                readonly property string meetingTitle: group.meetingTitle
                // Reached in the screen's own Tab order, not the window's; a click gives no focus ring.
                focusPolicy: Qt.ClickFocus
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Keys.onTabPressed: event => event.accepted = screen.tab(groupButton, true)
                Keys.onBacktabPressed: event => event.accepted = screen.tab(groupButton, false)
                FocusRing {
                    control: groupButton
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }

            GroupButton {
                id: title
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: add.left
                anchors.rightMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                text: group.meetingTitle
                onClicked: items.openMeeting(group.section)
                padding: 0
                background: null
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
            GroupButton {
                id: add
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: title.verticalCenter
                text: "Add to Reminders"
                padding: 3
                leftPadding: 8
                rightPadding: 8
                font.pixelSize: Theme.calloutSize
                onClicked: items.addToReminders(group.section)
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
                showsFocus: list.holdsFocus && entry.ListView.isCurrentItem
                onDoneToggled: done => items.setDone(index, done)
                onJumped: items.jump(index)
            }
        }
    }
}
