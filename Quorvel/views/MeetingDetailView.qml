import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// One meeting in the detail column: the header with its title, source, date and speakers; the
// transcript and insights, the processing progress or the failure; the player bar; the "More" menu.
Item {
    id: view
    // The meeting shown, by its id's text.
    property string meetingID
    // For the window's title bar.
    readonly property string title: screen.title
    readonly property string subtitle: screen.dateText

    property bool editingTitle: false
    property string titleDraft

    MeetingDetailData {
        id: meetingData
        objectName: "meetingDetailData"
        app: App
        meetingID: view.meetingID
    }
    MeetingDetailModel {
        id: screen
        detail: meetingData
    }

    Component.onCompleted: screen.loadAudioIfNeeded()

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }

    component DateLineText: Label {
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.calloutSize
    }

    Component {
        id: insightsPane
        InsightsPanel {
            objectName: "insightsPanel"
            detail: meetingData
        }
    }
    Component {
        id: transcriptPane
        TranscriptView {
            objectName: "transcriptPane"
            detail: meetingData
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            objectName: "detailHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                // The badge and the menu sit on the title's first line.
                FontMetrics {
                    id: titleMetrics
                    font: titleText.font
                }

                Label {
                    id: titleText
                    objectName: "meetingTitle"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    visible: !view.editingTitle
                    text: screen.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2Size
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text

                    MouseArea {
                        id: titleArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onDoubleClicked: {
                            view.titleDraft = screen.title;
                            view.editingTitle = true;
                            titleField.forceActiveFocus();
                        }
                    }
                    ToolTip.visible: titleArea.containsMouse
                    ToolTip.delay: 600
                    ToolTip.text: "Double-click to rename"
                    Accessible.description: ToolTip.text
                }
                TextField {
                    id: titleField
                    objectName: "meetingTitleField"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    visible: view.editingTitle
                    placeholderText: "Title"
                    placeholderTextColor: Theme.secondaryText
                    text: view.titleDraft
                    onTextEdited: view.titleDraft = text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2Size
                    font.weight: Font.DemiBold
                    background: null
                    leftPadding: 0
                    // Only Return and Escape end the editing.
                    Keys.onReturnPressed: commit()
                    Keys.onEnterPressed: commit()
                    Keys.onEscapePressed: view.editingTitle = false
                    function commit() {
                        screen.rename(view.titleDraft);
                        view.editingTitle = false;
                    }
                }
                Badge {
                    objectName: "sourceBadge"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: (titleMetrics.height - height) / 2
                    text: screen.sourceText
                    systemImage: screen.sourceSymbol
                    tint: Theme.secondaryText
                }
                ToolButton {
                    id: moreButton
                    objectName: "moreMenuButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: (titleMetrics.height - height) / 2
                    flat: true
                    hoverEnabled: true
                    ToolTip.visible: hovered && !moreMenu.visible
                    ToolTip.delay: 600
                    ToolTip.text: "Export and other actions"
                    Accessible.name: "More"
                    Accessible.description: ToolTip.text
                    contentItem: Row {
                        spacing: 4
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "ellipsis.circle"
                            color: Theme.primaryText
                            size: 16
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "More"
                            color: Theme.primaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySize
                        }
                    }
                    onClicked: {
                        screen.refreshMenu();
                        moreMenu.open();
                    }

                    Menu {
                        id: moreMenu
                        objectName: "moreMenu"
                        y: moreButton.height
                        FocusReturn {
                            popup: moreMenu
                        }
                        MenuItem {
                            objectName: "exportNoteItem"
                            text: "Export Meeting Note…"
                            onTriggered: screen.exportNote()
                        }
                        MenuItem {
                            objectName: "addToRemindersItem"
                            text: "Add Action Items to Reminders"
                            onTriggered: screen.addToReminders()
                        }
                        MenuSeparator {}
                        MenuItem {
                            objectName: "showAudioItem"
                            text: "Show Audio in File Manager"
                            onTriggered: screen.revealInFinder()
                        }
                        MenuItem {
                            objectName: "transcribeAgainItem"
                            text: "Transcribe Again"
                            enabled: screen.canTranscribeAgain
                            onTriggered: screen.retranscribe()
                        }
                        MenuItem {
                            objectName: "rewriteSummaryItem"
                            text: screen.rewriteSummaryTitle
                            visible: screen.rewriteSummaryTitle.length > 0
                            height: visible ? implicitHeight : 0
                            onTriggered: screen.rewriteSummary()
                        }
                    }
                }
            }

            Row {
                objectName: "dateLine"
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "calendar"
                    color: Theme.secondaryText
                    size: Theme.calloutSize
                }
                DateLineText {
                    objectName: "dateText"
                    text: screen.dateText
                }
                DateLineText {
                    visible: screen.durationText.length > 0
                    text: "·"
                }
                DateLineText {
                    objectName: "durationText"
                    visible: text.length > 0
                    text: screen.durationText
                }
                DateLineText {
                    visible: screen.languageText.length > 0
                    text: "·"
                }
                DateLineText {
                    objectName: "languageText"
                    visible: text.length > 0
                    text: screen.languageText
                }
            }

            SpeakerChips {
                objectName: "speakerChips"
                Layout.fillWidth: true
                visible: screen.hasSpeakers
                detail: meetingData
            }
        }

        Divider {}

        Loader {
            id: content
            objectName: "detailContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                if (screen.content === "failed")
                    return failedContent;
                if (screen.content === "processing")
                    return processingContent;
                return MeetingDetailLayout.isWide(width) ? wideContent : narrowContent;
            }
        }

        Divider {
            visible: screen.showsPlayer
        }
        PlayerBar {
            objectName: "playerBar"
            Layout.fillWidth: true
            visible: screen.showsPlayer
            detail: meetingData
        }
    }

    Component {
        id: failedContent
        ContentUnavailableView {
            objectName: "failedPlaceholder"
            title: "Couldn't Transcribe This Meeting"
            systemImage: "exclamationmark.triangle"
            description: screen.failureDescription
            Button {
                objectName: "tryAgainButton"
                text: "Try Again"
                highlighted: true
                onClicked: screen.retranscribe()
            }
        }
    }
    Component {
        id: processingContent
        ProcessingView {
            detail: meetingData
        }
    }
    Component {
        id: wideContent
        RowLayout {
            objectName: "wideDetail"
            spacing: 0
            TranscriptView {
                objectName: "transcriptColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                detail: meetingData
            }
            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: Theme.separator
            }
            InsightsPanel {
                objectName: "insightsColumn"
                Layout.fillHeight: true
                Layout.preferredWidth: MeetingDetailLayout.insightsWidth(parent.width)
                Layout.minimumWidth: Layout.preferredWidth
                Layout.maximumWidth: Layout.preferredWidth
                detail: meetingData
            }
        }
    }
    // The narrow layout, made anew at each crossing of the width, so it starts at "Summary".
    Component {
        id: narrowContent
        ColumnLayout {
            id: narrow
            objectName: "narrowDetail"
            spacing: 0
            TabBar {
                id: tabs
                objectName: "narrowTabs"
                Layout.fillWidth: true
                Layout.margins: 10
                TabButton {
                    id: summaryTab
                    objectName: "summaryTab"
                    text: "Summary"
                    FocusRing {
                        control: summaryTab
                        anchors.fill: parent
                    }
                }
                TabButton {
                    id: transcriptTab
                    objectName: "transcriptTab"
                    text: "Transcript"
                    FocusRing {
                        control: transcriptTab
                        anchors.fill: parent
                    }
                }
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: tabs.currentIndex === 0 ? insightsPane : transcriptPane
            }
            // A moment asked for (a search hit, a citation) is shown on the transcript.
            function showRequestedMoment() {
                if (screen.takeFocusRequest())
                    tabs.currentIndex = 1;
            }
            Component.onCompleted: showRequestedMoment()
            Connections {
                target: screen
                function onFocusRequested() { narrow.showRequestedMoment() }
            }
        }
    }
}
