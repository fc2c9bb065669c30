import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// One speaker: colour, name and how the name came about; a click opens the popover that names it.
AbstractButton {
    id: speakerChip
    objectName: "speakerChip"
    required property string key
    required property string name
    required property int colorIndex
    required property string symbol
    required property string symbolHelp
    property SpeakerChipsModel chips

    readonly property color tint: SpeakerPalette.color(colorIndex)

    leftPadding: 9
    rightPadding: 9
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: true
    ToolTip.visible: hovered && !symbolHover.hovered && !popover.visible
    ToolTip.delay: 600
    ToolTip.text: "Rename this speaker"
    Accessible.name: symbolHelp.length > 0 ? name + ", " + symbolHelp : name
    Accessible.description: ToolTip.text
    onClicked: chips.beginRename(key)

    // The name gives way when the chip is narrowed to its line.
    contentItem: RowLayout {
        spacing: 5
        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: speakerChip.tint
        }
        Label {
            objectName: "speakerName"
            Layout.fillWidth: true
            text: speakerChip.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.primaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
        }
        Symbol {
            objectName: "speakerSymbol"
            visible: speakerChip.symbol.length > 0
            name: speakerChip.symbol
            // A recognized voice's mark reads stronger than the invitation to name a speaker.
            color: speakerChip.symbolHelp.length > 0 ? Theme.secondaryText : Theme.tertiaryText
            size: Theme.calloutSize
            Layout.preferredWidth: size
            Layout.preferredHeight: size
            HoverHandler {
                id: symbolHover
            }
            ToolTip.visible: symbolHover.hovered && speakerChip.symbolHelp.length > 0
            ToolTip.delay: 600
            ToolTip.text: speakerChip.symbolHelp
        }
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(speakerChip.tint.r, speakerChip.tint.g, speakerChip.tint.b, 0.12)
        FocusRing {
            anchors.fill: parent
            radius: height / 2
            control: speakerChip
        }
    }

    // A dialog, so that a screen reader names it by its title; the title shows in the content.
    Dialog {
        id: popover
        objectName: "speakerPopover"
        title: speakerChip.chips.popoverTitle
        header: null
        footer: null
        y: speakerChip.height + 4
        padding: 16
        visible: speakerChip.chips.renamingKey === speakerChip.key
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (speakerChip.chips.renamingKey === speakerChip.key) speakerChip.chips.cancelRename()
        onOpened: nameField.forceActiveFocus()
        FocusReturn {
            popup: popover
        }

        background: Rectangle {
            radius: 10
            color: Theme.windowBackground
            border.width: 0.5
            border.color: Theme.separator
        }

        contentItem: Column {
            spacing: 10
            Label {
                objectName: "popoverTitle"
                text: speakerChip.chips.popoverTitle
                textFormat: Text.PlainText
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            TextField {
                id: nameField
                objectName: "speakerNameField"
                width: 240
                placeholderText: "Name"
                placeholderTextColor: Theme.secondaryText
                text: speakerChip.chips.draft
                onTextEdited: speakerChip.chips.draft = text
                onAccepted: speakerChip.chips.commitRename()
            }
            Row {
                visible: speakerChip.chips.suggestions.length > 0
                spacing: 6
                Repeater {
                    model: speakerChip.chips.suggestions
                    Button {
                        id: suggestion
                        required property string modelData
                        objectName: "speakerSuggestion"
                        text: modelData
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        padding: 4
                        leftPadding: 8
                        rightPadding: 8
                        onClicked: speakerChip.chips.applySuggestion(modelData)
                        contentItem: Label {
                            text: suggestion.modelData
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: Theme.primaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.captionSize
                        }
                    }
                }
            }
            Label {
                width: 240
                text: "Name the same voice in two meetings and Quorvel will recognize it from then on."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
            }
            RowLayout {
                width: 240
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    id: cancelRename
                    objectName: "cancelSpeakerRename"
                    text: "Cancel"
                    onClicked: speakerChip.chips.cancelRename()
                    FocusRing {
                        control: cancelRename
                        anchors.fill: parent
                        anchors.margins: -2
                    }
                }
                Button {
                    id: commitRename
                    objectName: "commitSpeakerRename"
                    text: "Rename"
                    highlighted: true
                    enabled: speakerChip.chips.canRename
                    onClicked: speakerChip.chips.commitRename()
                    FocusRing {
                        control: commitRename
                        anchors.fill: parent
                        anchors.margins: -2
                    }
                }
            }
        }
    }
}
