import QtQuick
import QtQuick.Controls
import Quorvel

// The hits of the current search grouped by meeting; "Searching…" while a search runs without
// results yet; the placeholder when it found nothing.
Item {
    id: view

    SearchResultsModel {
        id: results
        app: App
        highlightColor: Theme.highlight
    }

    ListView {
        id: list
        objectName: "searchResults"
        anchors.fill: parent
        visible: results.state === "results"
        model: results
        clip: true
        spacing: 10
        topMargin: 8
        bottomMargin: 8
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // One stop of the Tab chain: the arrows move from hit to hit across the meetings, Return or
        // Space opens the hit.
        activeFocusOnTab: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Search Results"
        property int hitIndex: 0
        onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
        function moveHit(step) {
            if (!currentItem)
                return;
            const next = hitIndex + step;
            if (next >= 0 && next < currentItem.hits.length)
                hitIndex = next;
            else if (step > 0 && currentIndex + 1 < count) {
                currentIndex += 1;
                hitIndex = 0;
            } else if (step < 0 && currentIndex > 0) {
                currentIndex -= 1;
                hitIndex = currentItem.hits.length - 1;
            }
        }
        function openHit() {
            if (currentItem && hitIndex < currentItem.hits.length)
                results.openHit(currentItem.meetingID, currentItem.hits[hitIndex].start);
        }
        Keys.onUpPressed: moveHit(-1)
        Keys.onDownPressed: moveHit(1)
        Keys.onReturnPressed: openHit()
        Keys.onEnterPressed: openHit()
        Keys.onSpacePressed: openHit()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Home || event.key === Qt.Key_PageUp) {
                currentIndex = 0;
                hitIndex = 0;
            } else if (event.key === Qt.Key_End || event.key === Qt.Key_PageDown) {
                currentIndex = count - 1;
                hitIndex = currentItem ? currentItem.hits.length - 1 : 0;
            } else {
                return;
            }
            event.accepted = true;
        }

        delegate: Column {
            id: group
            required property string title
            required property string dateText
            required property string meetingID
            required property var hits
            required property int index

            x: 12
            width: list.width - 24
            spacing: 2

            Item {
                width: parent.width
                height: header.implicitHeight + 6
                Text {
                    id: header
                    objectName: "searchGroupTitle"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    anchors.left: parent.left
                    anchors.right: groupDate.left
                    anchors.rightMargin: 8
                    text: group.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                }
                Label {
                    id: groupDate
                    objectName: "searchGroupDate"
                    anchors.right: parent.right
                    anchors.baseline: header.baseline
                    text: group.dateText
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                }
            }
            Rectangle {
                width: parent.width
                height: hitColumn.implicitHeight + 8
                radius: 8
                color: Theme.secondaryBackground

                Column {
                    id: hitColumn
                    x: 10
                    y: 4
                    width: parent.width - 20
                    Repeater {
                        model: group.hits
                        SearchHitRow {
                            required property var modelData
                            width: hitColumn.width
                            hit: modelData
                            required property int index
                            badgeText: results.texts.similarMeaning
                            current: list.activeFocus && list.currentIndex === group.index && list.hitIndex === index
                            onClicked: {
                                list.currentIndex = group.index;
                                list.hitIndex = index;
                                list.forceActiveFocus(Qt.MouseFocusReason);
                                results.openHit(group.meetingID, modelData.start);
                            }
                        }
                    }
                }
            }
        }
    }

    Column {
        objectName: "searchingState"
        anchors.centerIn: parent
        visible: results.state === "searching"
        spacing: 8
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Label {
            objectName: "searchingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: results.texts.searching
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
    }

    UnavailableView {
        objectName: "noResults"
        anchors.fill: parent
        visible: results.state === "noResults"
        symbol: "magnifyingglass"
        title: results.placeholderTitle
        description: results.texts.placeholderDescription
    }
}
