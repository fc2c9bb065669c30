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

        delegate: Column {
            id: group
            required property string title
            required property string dateText
            required property string meetingID
            required property var hits

            x: 12
            width: list.width - 24
            spacing: 2

            Item {
                width: parent.width
                height: header.implicitHeight + 6
                Text {
                    id: header
                    objectName: "searchGroupTitle"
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
                Text {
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
                            badgeText: results.texts.similarMeaning
                            onClicked: results.openHit(group.meetingID, modelData.start)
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
        Text {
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
