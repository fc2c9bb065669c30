import QtQuick
import QtQuick.Controls
import Quorvel

// The meeting's transcript: the line at the playback position highlighted, the list following
// playback while Follow is on, and the moment of a focus request centred and flashed.
Item {
    id: view
    // The shown meeting and what was loaded for it.
    property MeetingDetailData detail

    TranscriptModel {
        id: transcriptModel
        detail: view.detail
        onScrollRequested: (row, milliseconds) => list.centre(row, milliseconds)
    }

    ListView {
        id: list
        objectName: "transcript"
        anchors.fill: parent
        model: transcriptModel
        spacing: 2
        topMargin: 12
        bottomMargin: 44
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Accessible.name: "Transcript"

        // Brings the row to the vertical centre, as far as the list can scroll.
        function centre(row, milliseconds) {
            scroll.stop();
            const from = contentY;
            const built = itemAtIndex(row);
            let to;
            if (built) {
                const top = originY - topMargin;
                const bottom = Math.max(top, originY + contentHeight + bottomMargin - height);
                to = Math.min(Math.max(built.y + built.height / 2 - height / 2, top), bottom);
            } else {
                positionViewAtIndex(row, ListView.Center);
                to = contentY;
                contentY = from;
            }
            scroll.row = built ? -1 : row;
            scroll.from = from;
            scroll.to = to;
            scroll.duration = milliseconds;
            scroll.start();
        }

        NumberAnimation {
            id: scroll
            // A row that was not built when the scroll began, whose place was only estimated.
            property int row: -1
            target: list
            property: "contentY"
            easing.type: Easing.InOutQuad
            onFinished: if (row >= 0) list.positionViewAtIndex(row, ListView.Center)
        }

        delegate: Item {
            required property int index
            required property string clock
            required property string speakerName
            required property color speakerColor
            required property string text
            required property bool isCurrent
            required property bool isFlashed

            width: ListView.view.width
            height: line.implicitHeight

            TranscriptRow {
                id: line
                x: 8
                width: parent.width - 16
                clock: parent.clock
                speakerName: parent.speakerName
                speakerColor: parent.speakerColor
                text: parent.text
                tint: transcriptModel.rowTint(parent.isFlashed, parent.isCurrent, hovering)
                onSelected: transcriptModel.select(parent.index)
            }
        }
    }

    Button {
        id: follow
        visible: transcriptModel.showsFollowToggle
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        text: "Follow"
        checkable: true
        checked: transcriptModel.followPlayback
        onToggled: transcriptModel.followPlayback = checked
        padding: 6
        leftPadding: 8
        rightPadding: 8
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Scroll the transcript along with playback"
        contentItem: Row {
            spacing: 4
            Symbol {
                name: "text.line.first.and.arrowtriangle.forward"
                color: follow.checked ? Theme.accent : Theme.primaryText
                size: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: follow.text
                color: follow.checked ? Theme.accent : Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.calloutSize
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            radius: 6
            color: follow.checked ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                                  : Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g,
                                            Theme.windowBackground.b, 0.85)
            border.width: 0.5
            border.color: Theme.separator
        }
    }

    // Each time the transcript comes on screen it shows the last requested moment again.
    Component.onCompleted: if (visible) transcriptModel.appeared()
    onVisibleChanged: if (visible) transcriptModel.appeared()
}
