import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The content column for a source or all meetings: the title, the search field and the filter menu
// over the meetings in day sections, the search results, or a placeholder.
Item {
    id: view

    MeetingListModel {
        id: meetings
        app: App
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 8

        Text {
            objectName: "meetingListTitle"
            Accessible.role: Accessible.Heading
            Accessible.name: text
            text: meetings.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title3Size
            font.weight: Font.DemiBold
            Layout.fillWidth: true
            Layout.minimumWidth: 40
        }
        ToolButton {
            id: filterButton
            objectName: "filterButton"
            property string symbol: meetings.filterSymbol
            property string helpText: meetings.texts.filterHelp
            display: AbstractButton.IconOnly
            text: meetings.texts.filterText
            Accessible.name: text
            contentItem: Symbol {
                name: filterButton.symbol
                color: Theme.accent
                size: 18
            }
            ToolTip.visible: hovered
            ToolTip.text: helpText
            Accessible.description: helpText
            onClicked: filterMenu.popup(filterButton, 0, filterButton.height)
        }
    }

    TextField {
        id: searchField
        objectName: "searchField"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.margins: 10
        anchors.topMargin: 6
        placeholderText: meetings.texts.searchPrompt
        placeholderTextColor: Theme.secondaryText
        text: App.searchText
        selectByMouse: true
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        onTextEdited: App.searchText = text
        Keys.onEscapePressed: App.searchText = ""
        Accessible.name: placeholderText
    }

    Menu {
        id: filterMenu
        objectName: "filterMenu"
        // As wide as its widest entry.
        width: {
            let widest = 0;
            for (let i = 0; i < count; ++i)
                widest = Math.max(widest, itemAt(i).implicitWidth);
            return widest + leftPadding + rightPadding;
        }

        // A heading over the choices, not a choice.
        Text {
            text: meetings.texts.dateFilterTitle
            textFormat: Text.PlainText
            padding: 6
            leftPadding: 12
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ActionGroup { id: dateChoices }
        Repeater {
            model: meetings.dateFilterOptions
            MenuItem {
                required property var modelData
                objectName: "dateFilter." + modelData.name
                text: modelData.text
                checkable: true
                checked: App.dateFilter === modelData.name
                ActionGroup.group: dateChoices
                onTriggered: App.dateFilter = modelData.name
            }
        }
        MenuSeparator {}
        MenuItem {
            objectName: "openActionsToggle"
            text: meetings.texts.openActionsToggle
            checkable: true
            checked: App.onlyWithOpenActions
            onTriggered: App.onlyWithOpenActions = checked
        }
    }

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: searchField.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8

        Loader {
            anchors.fill: parent
            active: meetings.content === "results"
            sourceComponent: SearchResultsView {}
        }

        ListView {
            id: list
            objectName: "meetingList"
            anchors.fill: parent
            visible: meetings.content === "list"
            model: meetings
            currentIndex: meetings.selectedRow
            highlightFollowsCurrentItem: false
            clip: true
            focus: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            Accessible.role: Accessible.List
            Accessible.name: meetings.title
            ScrollBar.vertical: ScrollBar {}

            section.property: "section"
            section.delegate: Text {
                required property string section
                objectName: "daySection"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                x: 14
                width: list.width - 28
                topPadding: 10
                bottomPadding: 4
                text: section
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
            }

            delegate: Item {
                id: rowItem
                required property var model
                required property int index
                readonly property bool selected: ListView.isCurrentItem

                x: 6
                width: list.width - 12
                implicitHeight: meetingRow.implicitHeight

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: rowItem.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
                                            : "transparent"
                }
                MeetingRow {
                    id: meetingRow
                    x: 8
                    width: parent.width - 16
                    title: rowItem.model.title
                    dateLine: rowItem.model.dateLine
                    sourceSymbol: rowItem.model.sourceSymbol
                    sourceHelp: rowItem.model.sourceHelp
                    openActions: rowItem.model.openActions
                    openActionsHelp: rowItem.model.openActionsHelp
                    statusLine: rowItem.model.statusLine
                    statusText: rowItem.model.statusText
                    isDeterminate: rowItem.model.isDeterminate
                    progressPercent: rowItem.model.progressPercent
                    failureText: rowItem.model.failureText
                    summary: rowItem.model.summary
                    Accessible.selected: rowItem.selected
                    Accessible.focused: list.activeFocus && rowItem.selected
                    Accessible.onPressAction: meetings.select(rowItem.model.meetingID)
                }
                FocusRing {
                    anchors.fill: parent
                    radius: 6
                    visible: list.activeFocus && rowItem.selected
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onPressed: mouse => {
                        list.forceActiveFocus();
                        if (mouse.button === Qt.RightButton) {
                            rowMenu.meetingID = rowItem.model.meetingID;
                            rowMenu.canTranscribeAgain = rowItem.model.canTranscribeAgain;
                            rowMenu.popup();
                        } else if (rowItem.selected && (mouse.modifiers & Qt.ControlModifier)) {
                            meetings.clearSelection();
                        } else {
                            meetings.select(rowItem.model.meetingID);
                        }
                    }
                }
            }

            FocusRing {
                anchors.fill: parent
                visible: list.activeFocus && list.currentIndex < 0
            }

            // The focus shows on the selected row, and a row moved to comes into view.
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            function selectRow(row) {
                if (count > 0)
                    meetings.select(meetings.meetingIDAt(Math.max(0, Math.min(count - 1, row))));
            }
            // Rows that fit the list's height, for Page Up and Page Down.
            readonly property int pageRows: currentItem ? Math.max(1, Math.floor(height / currentItem.height) - 1) : 5
            Keys.onUpPressed: selectRow(currentIndex - 1)
            Keys.onDownPressed: selectRow(currentIndex + 1)
            Keys.onEscapePressed: meetings.clearSelection()
            Keys.onReturnPressed: selectRow(Math.max(0, currentIndex))
            Keys.onEnterPressed: selectRow(Math.max(0, currentIndex))
            Keys.onSpacePressed: selectRow(Math.max(0, currentIndex))
            Keys.onDeletePressed: requestDeleteSelected()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Home)
                    selectRow(0);
                else if (event.key === Qt.Key_End)
                    selectRow(count - 1);
                else if (event.key === Qt.Key_PageUp)
                    selectRow(currentIndex - pageRows);
                else if (event.key === Qt.Key_PageDown)
                    selectRow(currentIndex + pageRows);
                else if (event.key === Qt.Key_Backspace && (event.modifiers & Qt.ControlModifier))
                    requestDeleteSelected();
                else
                    return;
                event.accepted = true;
            }
            function requestDeleteSelected() {
                if (currentIndex >= 0)
                    meetings.requestDelete(meetings.meetingIDAt(currentIndex));
            }
            // After a deletion the focus goes on from the row that took the deleted one's place; in a list
            // left empty, from the placeholder's action.
            function takeFocusBack(deletedRow) {
                if (count === 0) {
                    (sampleButton.visible ? sampleButton : searchField).forceActiveFocus();
                    return;
                }
                if (currentIndex < 0 && deletedRow >= 0)
                    selectRow(deletedRow);
                forceActiveFocus();
            }
        }

        UnavailableView {
            objectName: "nothingMatches"
            anchors.fill: parent
            visible: meetings.content === "nothingMatches"
            title: meetings.texts.nothingMatchesTitle
            symbol: "line.3.horizontal.decrease.circle"
            description: meetings.texts.nothingMatchesDescription
        }

        UnavailableView {
            objectName: "noMeetingsYet"
            anchors.fill: parent
            visible: meetings.content === "empty"
            title: meetings.texts.emptyTitle
            symbol: "waveform"
            description: meetings.texts.emptyDescription
            // The sample imported from here: the keyboard goes on from its row, not from a hidden button.
            onVisibleChanged: if (!visible && sampleButton.activeFocus) list.forceActiveFocus(Qt.TabFocusReason)

            Button {
                id: sampleButton
                objectName: "importSampleButtonList"
                visible: App.hasSample
                text: meetings.texts.sampleButton
                onClicked: meetings.importSample()
                FocusRing {
                    control: sampleButton
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
        }
    }

    Menu {
        id: rowMenu
        objectName: "meetingMenu"
        property string meetingID
        property bool canTranscribeAgain

        FocusReturn {
            popup: rowMenu
        }

        MenuItem {
            objectName: "exportNoteItem"
            text: meetings.texts.exportItem
            onTriggered: meetings.exportNote(rowMenu.meetingID)
        }
        MenuItem {
            objectName: "remindersItem"
            text: meetings.texts.remindersItem
            onTriggered: meetings.addToReminders(rowMenu.meetingID)
        }
        MenuItem {
            objectName: "revealItem"
            text: meetings.texts.revealItem
            onTriggered: meetings.revealInFinder(rowMenu.meetingID)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "transcribeAgainItem"
            text: meetings.texts.transcribeAgainItem
            enabled: rowMenu.canTranscribeAgain
            onTriggered: meetings.transcribeAgain(rowMenu.meetingID)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "deleteItem"
            text: meetings.texts.deleteItem
            palette.windowText: Theme.red
            onTriggered: meetings.requestDelete(rowMenu.meetingID)
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteDialog"
        anchors.centerIn: Overlay.overlay
        width: Math.min(view.width - 40, 380)
        modal: true
        padding: 16
        topPadding: 8
        visible: meetings.isDeletePending
        closePolicy: Popup.CloseOnEscape
        // The row asked about, where the focus goes on from once the dialog closes.
        property int askedRow: -1
        onAboutToShow: askedRow = list.currentIndex
        onClosed: {
            meetings.cancelDelete();
            list.takeFocusBack(askedRow);
        }
        // Read by its title; Return takes the focused button, at first Cancel: deleting is chosen with Tab.
        title: meetings.deleteTitle
        focus: true
        onOpened: deleteCancel.forceActiveFocus()

        header: Label {
            objectName: "deleteDialogTitle"
            padding: 16
            bottomPadding: 0
            text: meetings.deleteTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }
        contentItem: Label {
            text: meetings.texts.deleteMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
        footer: DialogButtonBox {
            Button {
                id: deleteCancel
                objectName: "deleteCancel"
                text: meetings.texts.cancel
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: meetings.cancelDelete()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                FocusRing {
                    control: deleteCancel
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
            Button {
                id: deleteConfirm
                objectName: "deleteConfirm"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                text: meetings.texts.deleteConfirm
                palette.buttonText: Theme.recording
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: meetings.confirmDelete()
                FocusRing {
                    control: deleteConfirm
                    anchors.fill: parent
                    anchors.margins: -2
                }
            }
        }
    }
}
