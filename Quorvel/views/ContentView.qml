import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The main window's content: the toolbar, the sidebar, content and detail columns, the window-wide
// drop target, and the hosts of the model's alerts and of the welcome sheet.
Item {
    id: root

    ContentModel {
        id: window
        app: App
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "mainToolbar"
            Layout.fillWidth: true

            RowLayout {
                anchors.fill: parent
                anchors.rightMargin: 8
                spacing: 8

                Item {
                    Layout.fillWidth: true
                }
                RecordingToolbar {
                    Layout.alignment: Qt.AlignVCenter
                }
                ToolButton {
                    objectName: "importButton"
                    text: "Import"
                    display: AbstractButton.TextBesideIcon
                    icon.source: "image://symbol/square.and.arrow.down/" + Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: window.importHelp
                    Accessible.description: window.importHelp
                    onClicked: App.presentImportPanel()
                }
            }
        }

        // The columns, with the drop hint laid over them.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            SplitView {
                id: columns
                objectName: "columns"
                anchors.fill: parent
                orientation: Qt.Horizontal

                // The width each column was last given: at first its ideal one, later where the user left
                // it; the detail's includes the handles. In a window too narrow for all three, the sidebar
                // and the list give way first, each the same share of what it has above its minimum, so
                // that the detail keeps its room.
                property real sidebarWanted: 285
                property real contentWanted: 380
                property real detailWanted: 650
                readonly property real shortfall: Math.max(0, sidebarWanted + contentWanted + detailWanted - width)
                readonly property real slack: sidebarWanted - sidebarColumn.SplitView.minimumWidth + contentWanted
                                              - contentColumn.SplitView.minimumWidth
                readonly property real giving: slack > 0 ? Math.min(1, shortfall / slack) : 0
                onResizingChanged: {
                    if (resizing)
                        return;
                    sidebarWanted = sidebarColumn.width;
                    contentWanted = contentColumn.width;
                    detailWanted = width - sidebarWanted - contentWanted;
                }

                // At first wide enough for the longest row with a three-digit count, in this font.
                SidebarView {
                    id: sidebarColumn
                    objectName: "sidebarColumn"
                    SplitView.minimumWidth: 190
                    SplitView.preferredWidth: columns.sidebarWanted
                                              - columns.giving * (columns.sidebarWanted - SplitView.minimumWidth)
                    SplitView.maximumWidth: 320
                }

                // At first wide enough for the Ask field's whole prompt.
                // A new screen only when the kind of screen changes: the list stays for all meetings, each
                // source and no selection.
                Loader {
                    id: contentColumn
                    objectName: "contentColumn"
                    SplitView.minimumWidth: 300
                    SplitView.preferredWidth: columns.contentWanted
                                              - columns.giving * (columns.contentWanted - SplitView.minimumWidth)
                    SplitView.maximumWidth: 520
                    sourceComponent: window.contentScreen === "ask" ? askScreen
                                   : window.contentScreen === "actionItems" ? actionItemsScreen : meetingList
                }

                // A new detail screen for each meeting shown; changes to that meeting reach the same one.
                Loader {
                    id: detailColumn
                    objectName: "detailColumn"
                    SplitView.fillWidth: true
                    // What it has in the narrowest window; a handle dragged towards it stops there.
                    SplitView.minimumWidth: 460
                    readonly property string meetingID: window.detailMeetingID
                    onMeetingIDChanged: show()
                    Component.onCompleted: show()

                    // A screen replaced while the keyboard was on it (the empty library's sample button) hands
                    // the keyboard to the new one.
                    function show() {
                        const hadFocus = activeFocus;
                        sourceComponent = null;
                        sourceComponent = meetingID.length > 0 ? detailScreen : placeholder;
                        if (hadFocus)
                            KeyboardFocus.toFirstControlAfter(detailColumn);
                    }
                }
            }

            DropOverlay {
                objectName: "dropOverlay"
                anchors.fill: parent
                opacity: App.isDropTargeted ? 1 : 0
                visible: opacity > 0
                Behavior on opacity {
                    NumberAnimation {
                        duration: 150
                    }
                }
            }
        }
    }

    Component {
        id: askScreen
        AskView {
            suggestions: window.askSuggestions
        }
    }
    Component {
        id: actionItemsScreen
        ActionItemsView {}
    }
    Component {
        id: meetingList
        MeetingListView {}
    }
    Component {
        id: detailScreen
        MeetingDetailView {
            meetingID: detailColumn.meetingID
        }
    }
    Component {
        id: placeholder
        DetailPlaceholder {}
    }

    // Over the whole window, the hint included; only drags that carry addresses count.
    DropArea {
        objectName: "dropTarget"
        anchors.fill: parent
        onEntered: drag => {
            drag.accepted = drag.hasUrls;
            App.isDropTargeted = drag.hasUrls;
        }
        onExited: App.isDropTargeted = false
        onDropped: drop => {
            App.isDropTargeted = false;
            drop.accepted = App.handleDrop(drop.urls);
        }
    }

    Dialog {
        id: alertHost
        objectName: "alertHost"
        anchors.centerIn: Overlay.overlay
        width: Math.min(380, root.width - 48)
        modal: true
        closePolicy: Popup.CloseOnEscape
        padding: 16
        topPadding: 0
        // Read by its title; Return takes the focused button, at first OK.
        title: App.alertTitle
        focus: true
        onOpened: alertOK.forceActiveFocus()

        header: Label {
            objectName: "alertTitle"
            text: App.alertTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            padding: 16
            bottomPadding: 8
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }
        contentItem: Label {
            objectName: "alertMessage"
            text: App.alertMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
        footer: DialogButtonBox {
            padding: 12
            Button {
                id: alertOK
                objectName: "alertOKButton"
                text: "OK"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                FocusRing {
                    control: alertOK
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
        }
        FocusReturn {
            popup: alertHost
        }

        // However it is closed, the alert is done; a later alert, even with the same texts, opens it again.
        onClosed: App.dismissAlert()
        Connections {
            target: window
            function onAlertChanged() {
                if (window.hasAlert)
                    alertHost.open();
                else
                    alertHost.close();
            }
        }
        Component.onCompleted: if (window.hasAlert) open()
    }

    // A dialog, so that a screen reader names the sheet by its title; the title shows in the content. It
    // holds the keyboard while open: Tab goes round its own controls, and only its buttons close it. It
    // waits for the alerts raised before it (those of the start), so that one modal at a time is shown.
    Dialog {
        id: welcomeHost
        objectName: "welcomeHost"
        anchors.centerIn: Overlay.overlay
        modal: true
        focus: true
        padding: 0
        header: null
        footer: null
        title: welcomeView.title
        closePolicy: Popup.NoAutoClose
        // Asked after the bindings have settled: while the window is made, it may look due for a moment.
        readonly property bool due: App.showWelcome && !window.hasAlert
        function openIfDue() {
            if (due && !visible)
                open();
        }
        onDueChanged: if (due) Qt.callLater(openIfDue)
        Component.onCompleted: Qt.callLater(openIfDue)
        onOpened: welcomeView.takeFocus()
        // The keyboard goes on from the window's first control.
        onClosed: {
            App.showWelcome = false;
            KeyboardFocus.toFirstControlAfter(root);
        }
        Connections {
            target: App
            function onShowWelcomeChanged() {
                if (!App.showWelcome)
                    welcomeHost.close();
            }
        }

        contentItem: WelcomeView {
            id: welcomeView
            objectName: "welcomeView"
        }
    }

    // With neither an alert nor the sheet to answer first, the keyboard starts on the window's first control.
    Component.onCompleted: Qt.callLater(() => {
        if (!alertHost.visible && !welcomeHost.visible && !KeyboardFocus.holdsControl(root.Window.window))
            KeyboardFocus.toFirstControlAfter(root);
    })
}
