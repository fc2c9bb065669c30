import QtQuick
import QtQuick.Controls
import Quorvel

// The meeting's transcript: the line at the playback position highlighted, the list following
// playback while Follow is on, and the moment of a focus request centred and flashed. One Tab stop: the
// arrows move among the lines, Return or Space plays from one; while it follows playback, so does the
// line the keyboard is on.
Item {
    id: view
    // The shown meeting and what was loaded for it.
    property MeetingDetailData detail

    TranscriptModel {
        id: transcriptModel
        detail: view.detail
        onScrollRequested: (row, milliseconds) => list.centre(row, milliseconds)
        // Only a moment the user asked for moves the focus; playback reaching a line never does.
        onMomentRequested: row => Qt.callLater(list.takeFocusIfLost, row)
        onCurrentRowChanged: if (followPlayback && currentRow >= 0) list.currentIndex = currentRow
    }

    KeyboardList {
        id: list
        objectName: "transcript"
        anchors.fill: parent
        model: transcriptModel
        spacing: 2
        topMargin: 12
        bottomMargin: 44
        clip: true
        reuseItems: true
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Transcript"
        onActivated: row => transcriptModel.select(row)
        onSpacePressed: row => transcriptModel.select(row)

        // From the line being played, else from the first line in view.
        function startRow() {
            if (transcriptModel.currentRow >= 0)
                return transcriptModel.currentRow;
            return Math.max(0, indexAt(width / 2, contentY + topMargin));
        }
        // A moment shown when the control that asked for it is gone (a summary's moment in the narrow
        // layout, whose pane made way for the transcript): the keyboard goes on from that line.
        function takeFocusIfLost(row) {
            if (KeyboardFocus.holdsControl(Window.window))
                return;
            currentIndex = row;
            forceActiveFocus();
        }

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
                Accessible.focused: list.activeFocus && parent.ListView.isCurrentItem
                onSelected: transcriptModel.select(parent.index)
            }
            FocusRing {
                objectName: "transcriptLineFocus"
                x: line.x
                width: line.width
                height: line.height
                radius: 8
                visible: list.activeFocus && parent.ListView.isCurrentItem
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
                color: follow.checked ? Theme.accentText : Theme.primaryText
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
