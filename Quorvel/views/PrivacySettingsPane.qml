import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel

// Settings: what stays on this computer and what can leave it.
ColumnLayout {
    spacing: 16

    SettingsSection {
        title: "What stays on this computer"

        PrivacyLabel {
            text: "Audio recordings and imported files"
            symbol: "waveform"
        }
        PrivacyLabel {
            text: "Transcripts, speakers and voice fingerprints"
            symbol: "text.quote"
        }
        PrivacyLabel {
            text: "Search index and embeddings"
            symbol: "magnifyingglass"
        }
        PrivacyLabel {
            text: "On-device summaries, decisions and action items"
            symbol: "checklist"
        }
    }

    SettingsSection {
        title: "What can leave it \u2014 only if you choose"

        PrivacyLabel {
            text: "Transcript text, sent to Anthropic when you add a Claude API key"
            symbol: "sparkles"
        }
        PrivacyLabel {
            text: "Recordings from the iPhone app, carried by your own iCloud Drive"
            symbol: "icloud"
        }
        PrivacyLabel {
            text: "Action items you add to Reminders"
            symbol: "checklist"
        }
    }

    SettingsSection {
        Label {
            text: "Quorvel has no account, no analytics and no servers of its own."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            Layout.fillWidth: true
        }
    }
}
