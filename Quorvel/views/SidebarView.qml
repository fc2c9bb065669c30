import QtQuick
import QtQuick.Controls
import Quorvel

// The sidebar: which meetings the list shows, the Ask and Action Items screens, and the status area.
Rectangle {
    id: sidebar
    color: Theme.sidebarBackground

    SidebarModel {
        id: rows
        app: App
    }

    ListView {
        id: list
        objectName: "sidebarList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: status.top
        anchors.topMargin: 6
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: rows
        // One stop of the Tab chain: the arrows move among the rows, Return or Space chooses one.
        activeFocusOnTab: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Sidebar"
        onActiveFocusChanged: if (activeFocus) currentIndex = selectedIndex()
        Keys.onReturnPressed: choose()
        Keys.onEnterPressed: choose()
        Keys.onSpacePressed: choose()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Home || event.key === Qt.Key_PageUp)
                currentIndex = 0;
            else if (event.key === Qt.Key_End || event.key === Qt.Key_PageDown)
                currentIndex = count - 1;
            else
                return;
            event.accepted = true;
        }

        function selectedIndex() {
            for (let index = 0; index < count; ++index) {
                const row = itemAtIndex(index);
                if (row && row.selected)
                    return index;
            }
            return 0;
        }
        function choose() {
            if (currentItem)
                App.sidebarSelection = currentItem.selection;
        }

        section.property: "section"
        section.delegate: Text {
            required property string section
            Accessible.role: Accessible.Heading
            Accessible.name: text
            width: ListView.view.width
            leftPadding: 18
            topPadding: 12
            bottomPadding: 4
            text: section
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            font.weight: Font.DemiBold
        }

        delegate: Item {
            id: row
            required property string title
            required property string symbol
            required property string selection
            required property int count
            required property string identifier
            required property int index
            readonly property bool selected: App.sidebarSelection === selection

            objectName: identifier.length > 0 ? identifier : "sidebarRow." + selection
            width: ListView.view.width
            height: 28
            Accessible.role: Accessible.ListItem
            Accessible.name: count > 0 ? title + ", " + count : title
            Accessible.selected: selected
            Accessible.focused: list.activeFocus && ListView.isCurrentItem
            Accessible.onPressAction: App.sidebarSelection = selection

            Rectangle {
                objectName: "sidebarRowHighlight"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: 6
                visible: row.selected
                color: Theme.sidebarSelection
            }
            FocusRing {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: 6
                visible: list.activeFocus && row.ListView.isCurrentItem
            }

            Symbol {
                id: icon
                anchors.left: parent.left
                anchors.leftMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                name: row.symbol
                size: 16
                color: Theme.accent
            }

            Label {
                anchors.left: icon.right
                anchors.leftMargin: 8
                anchors.right: badge.visible ? badge.left : parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }

            // The list row's count badge; a count of 0 shows none.
            Rectangle {
                id: badge
                objectName: "sidebarBadge"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: row.count > 0
                width: Math.max(height, countText.implicitWidth + 12)
                height: 16
                radius: height / 2
                color: Theme.quaternaryFill

                Label {
                    id: countText
                    anchors.centerIn: parent
                    text: row.count
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.DemiBold
                }
            }

            MouseArea {
                anchors.fill: parent
                // Ctrl-clicking the selected row clears the selection, which leaves the meeting list.
                onPressed: {
                    list.currentIndex = row.index;
                    list.forceActiveFocus(Qt.MouseFocusReason);
                }
                onClicked: mouse => App.sidebarSelection = row.selected && (mouse.modifiers & Qt.ControlModifier)
                           ? "" : row.selection
            }
        }
    }

    SidebarStatus {
        id: status
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
