import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// The settings window's content: five panes behind tabs, 560 wide; its height follows the shown pane.
Item {
    id: settings
    property alias currentIndex: tabs.currentIndex
    readonly property int paneCount: tabs.count
    readonly property int margin: 20
    // The shown pane's own height, for the window to follow.
    readonly property real paneHeight: panes.children[tabs.currentIndex] ? panes.children[tabs.currentIndex].implicitHeight : 0

    implicitWidth: 560 + 2 * margin
    implicitHeight: tabs.implicitHeight + 20 + paneHeight + 2 * margin

    // The keyboard starts on the tab shown, as a Tab gives it, so that its ring shows.
    function takeFocus() {
        tabs.currentItem.forceActiveFocus(Qt.TabFocusReason);
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: settings.margin
        spacing: 20

        TabBar {
            id: tabs
            Layout.alignment: Qt.AlignHCenter
            background: null

            SettingsTab {
                objectName: "generalTab"
                text: "General"
                symbol: "gearshape"
            }
            SettingsTab {
                objectName: "speechTab"
                text: "Speech"
                symbol: "waveform"
            }
            SettingsTab {
                objectName: "summariesTab"
                text: "Summaries"
                symbol: "sparkles"
            }
            SettingsTab {
                objectName: "voicesTab"
                text: "Voices"
                symbol: "person.wave.2"
            }
            SettingsTab {
                objectName: "privacyTab"
                text: "Privacy"
                symbol: "lock.shield"
            }
        }

        // The panes as layouts of their own, not children of a layout, so that a pane whose rows change
        // height (a status that wraps onto a second line) lays itself out again at once.
        Item {
            id: panes
            Layout.fillWidth: true
            Layout.preferredHeight: settings.paneHeight
            Layout.alignment: Qt.AlignTop

            GeneralSettingsPane {
                objectName: "generalPane"
                width: panes.width
                visible: tabs.currentIndex === 0
            }
            SpeechSettingsPane {
                objectName: "speechPane"
                width: panes.width
                visible: tabs.currentIndex === 1
            }
            SummariesSettingsPane {
                objectName: "summariesPane"
                width: panes.width
                visible: tabs.currentIndex === 2
            }
            VoicesSettingsPane {
                objectName: "voicesPane"
                width: panes.width
                visible: tabs.currentIndex === 3
            }
            PrivacySettingsPane {
                objectName: "privacyPane"
                width: panes.width
                visible: tabs.currentIndex === 4
            }
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
