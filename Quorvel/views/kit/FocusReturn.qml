import QtQuick
import QtQuick.Templates as T

// Hands the keyboard focus back, as the popup closes, to what held it when the popup opened: a keyboard
// user goes on from the control that opened a dialog, a menu or an alert instead of from the window's top.
// A popup opened from this one (a dialog chosen in a menu) keeps the focus.
QtObject {
    id: focusReturn
    required property T.Popup popup
    // What held the focus; null once it is gone.
    property Item opener: null

    function window() {
        return popup.parent ? popup.parent.Window.window : null;
    }

    readonly property Connections watcher: Connections {
        target: focusReturn.popup
        function onAboutToShow() {
            const window = focusReturn.window();
            focusReturn.opener = window ? window.activeFocusItem : null;
        }
        function onClosed() {
            const window = focusReturn.window();
            // Popups live on the window's overlay, the parent of this one's own item.
            const content = focusReturn.popup.contentItem;
            const overlay = content && content.parent ? content.parent.parent : null;
            let holder = window ? window.activeFocusItem : null;
            while (holder && holder !== overlay)
                holder = holder.parent;
            const opener = focusReturn.opener;
            if (!holder && opener && opener.visible && opener.enabled)
                opener.forceActiveFocus();
            focusReturn.opener = null;
        }
    }
}
