import QtQuick
import QtQuick.Controls
import Quorvel

// What was drawn out of the meeting, in cards: the summary with its origin, note and topics, the key
// points, the decisions and the action items, with the two ways to take them out of the application.
ScrollView {
    id: panel
    // The shown meeting and what was loaded for it.
    property MeetingDetailData detail

    contentWidth: availableWidth
    clip: true
    background: Rectangle {
        color: Theme.windowBackground
    }

    InsightsModel {
        id: insights
        detail: panel.detail
    }
    FocusReveal {
        id: reveal
        flickable: panel.contentItem
    }

    component CardTitle: Row {
        property alias text: label.text
        property alias symbol: icon.name
        spacing: 6
        Symbol {
            id: icon
            color: Theme.accent
            size: Theme.headlineSize
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    // A key point or a decision: its moment, then its text.
    component MomentRow: Row {
        property string text
        property real timestamp
        signal jumped
        spacing: 8
        TimestampButton {
            id: moment
            time: parent.timestamp
            subject: parent.text
            onClicked: parent.jumped()
        }
        Label {
            width: parent.width - moment.width - parent.spacing
            text: parent.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
    }
    component Placeholder: Label {
        width: parent.width
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
    }

    Column {
        x: 16
        y: 16
        width: panel.availableWidth - 32
        spacing: 16
        // Room below the last card.
        bottomPadding: 16

        CardBackground {
            width: parent.width
            Column {
                width: parent.width
                spacing: 10

                Item {
                    width: parent.width
                    height: Math.max(summaryTitle.implicitHeight, indicator.height)
                    CardTitle {
                        id: summaryTitle
                        text: "Summary"
                        symbol: "text.alignleft"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    // Shows at most one of them.
                    Row {
                        id: indicator
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        BusyIndicator {
                            visible: insights.originIndicator === InsightsModel.Progress
                            running: visible
                            implicitWidth: 16
                            implicitHeight: 16
                            padding: 0
                        }
                        Badge {
                            visible: insights.originIndicator === InsightsModel.Claude
                            text: "Claude"
                            systemImage: "sparkles"
                            tint: Theme.purple
                            HoverHandler {
                                id: claudeHover
                            }
                            ToolTip.visible: claudeHover.hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Written by Claude from the transcript text"
                            Accessible.description: ToolTip.text
                        }
                        Badge {
                            visible: insights.originIndicator === InsightsModel.OnDevice
                            text: "On-device"
                            systemImage: "lock.fill"
                            tint: Theme.green
                            HoverHandler {
                                id: deviceHover
                            }
                            ToolTip.visible: deviceHover.hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Written on this computer"
                            Accessible.description: ToolTip.text
                        }
                    }
                }

                TextEdit {
                    objectName: "summaryText"
                    visible: insights.summary.length > 0
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: insights.summary
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.primaryText
                    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
                    selectedTextColor: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                }
                Placeholder {
                    visible: insights.summary.length === 0
                    text: insights.summaryPlaceholder
                }

                Row {
                    visible: insights.hasNote
                    width: parent.width
                    spacing: 4
                    Symbol {
                        id: noteSymbol
                        name: "info.circle"
                        color: Theme.secondaryText
                        size: Theme.captionSize
                        y: 1
                    }
                    Label {
                        width: parent.width - noteSymbol.width - parent.spacing
                        text: insights.note
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.captionSize
                    }
                }

                FlowLayout {
                    visible: insights.topics.length > 0
                    width: parent.width
                    spacing: 6
                    // Its chips are placed beside it, not inside it: hidden, it takes no place in the flow.
                    Repeater {
                        visible: false
                        model: insights.topics
                        delegate: Label {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 3
                            bottomPadding: 3
                            color: Theme.primaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.captionSize
                            Rectangle {
                                z: -1
                                anchors.fill: parent
                                radius: height / 2
                                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
                            }
                        }
                    }
                }
            }
        }

        CardBackground {
            visible: insights.keyPoints.length > 0
            width: parent.width
            Column {
                width: parent.width
                spacing: 8
                CardTitle {
                    text: "Key Points"
                    symbol: "list.bullet"
                }
                Repeater {
                    model: insights.keyPoints
                    delegate: MomentRow {
                        required property var modelData
                        width: parent.width
                        text: modelData.text
                        timestamp: modelData.timestamp
                        onJumped: insights.playFrom(timestamp)
                    }
                }
            }
        }

        CardBackground {
            objectName: "decisions"
            width: parent.width
            Column {
                width: parent.width
                spacing: 8
                CardTitle {
                    text: "Decisions"
                    symbol: "checkmark.seal"
                }
                Repeater {
                    model: insights.decisions
                    delegate: MomentRow {
                        required property var modelData
                        width: parent.width
                        text: modelData.text
                        timestamp: modelData.timestamp
                        onJumped: insights.playFrom(timestamp)
                    }
                }
                Placeholder {
                    visible: insights.decisions.length === 0
                    text: insights.decisionsPlaceholder
                }
            }
        }

        CardBackground {
            width: parent.width
            Column {
                width: parent.width
                spacing: 10

                Item {
                    width: parent.width
                    height: Math.max(itemsTitle.implicitHeight, addToReminders.visible ? addToReminders.implicitHeight : 0)
                    CardTitle {
                        id: itemsTitle
                        text: "Action Items"
                        symbol: "checklist"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Button {
                        id: addToReminders
                        objectName: "addToReminders"
                        visible: insights.hasActionItems
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Add to Reminders"
                        icon.source: "image://symbol/plus.circle/" + Theme.primaryText
                        icon.width: 12
                        icon.height: 12
                        font.pixelSize: Theme.calloutSize
                        padding: 4
                        leftPadding: 8
                        rightPadding: 8
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Add open action items to Reminders"
                        Accessible.description: ToolTip.text
                        onClicked: insights.addToReminders()
                    }
                }

                // One Tab stop: the arrows move among the items, Space marks one done or open, Return plays
                // from it. As tall as its rows: the panel scrolls.
                KeyboardList {
                    id: actionList
                    objectName: "meetingActionItems"
                    visible: insights.hasActionItems
                    width: parent.width
                    height: contentHeight
                    interactive: false
                    spacing: 10
                    model: insights.actionItems
                    Accessible.role: Accessible.List
                    Accessible.name: "Action Items"
                    onSpacePressed: row => insights.actionItems.setDone(row, !currentItem.isDone)
                    onActivated: row => insights.actionItems.jump(row)
                    onMovedTo: row => reveal.reveal(row)
                    delegate: ActionItemRow {
                        required property int index
                        required text
                        required isDone
                        required owner
                        required dueText
                        required isOverdue
                        required inReminders
                        required timestamp
                        width: ListView.view.width
                        showsFocus: actionList.activeFocus && ListView.isCurrentItem
                        onDoneToggled: done => insights.actionItems.setDone(index, done)
                        onJumped: insights.actionItems.jump(index)
                    }
                }
                Placeholder {
                    visible: !insights.hasActionItems
                    text: insights.actionItemsPlaceholder
                }

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.separator
                }

                AbstractButton {
                    id: exportMarkdown
                    objectName: "exportMarkdown"
                    text: "Export Meeting Note (Markdown)…"
                    hoverEnabled: true
                    Accessible.name: text
                    onClicked: insights.exportNote()
                    FocusRing {
                        anchors.fill: parent
                        anchors.margins: -2
                        control: exportMarkdown
                    }
                    contentItem: Row {
                        spacing: 4
                        Symbol {
                            name: "doc.text"
                            color: Theme.accent
                            size: Theme.bodySize
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Label {
                            text: exportMarkdown.text
                            color: Theme.accentText
                            font.underline: exportMarkdown.hovered
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySize
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
