import QtQuick
import QtQuick.Templates as T
import Quorvel

// Hands the keyboard focus back, as the popup closes, to what held it when the popup opened: a keyboard
// user goes on from the control that opened a dialog, a menu or an alert instead of from the window's top.
// A popup opened from this one (a dialog chosen in a menu) keeps the focus. A popup opened again as it
// closes (the next of several alerts) hands the focus back once the last closes, to what held it before
// the first; where no control held it, the window's first control takes it.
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
            // Opened again before the last one handed the focus back: that one's opener stays.
            if (focusReturn.opener)
                return;
            const window = focusReturn.window();
            focusReturn.opener = window ? window.activeFocusItem : null;
        }
        function onClosed() {
            if (focusReturn.popup.visible)
                return;
            const window = focusReturn.window();
            const opener = focusReturn.opener;
            focusReturn.opener = null;
            if (!window)
                return;
            // Popups live on the window's overlay, the parent of this one's own item.
            const content = focusReturn.popup.contentItem;
            const overlay = content && content.parent ? content.parent.parent : null;
            let holder = window.activeFocusItem;
            while (holder && holder !== overlay)
                holder = holder.parent;
            if (holder)
                return;
            // The window's own content holding the focus is no control to go back to.
            if (opener && opener.visible && opener.enabled && opener !== window.contentItem && opener.parent)
                opener.forceActiveFocus();
            else
                KeyboardFocus.toFirstControlAfter(window.contentItem);
        }
    }
}
