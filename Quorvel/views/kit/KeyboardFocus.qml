pragma Singleton
import QtQuick

// Whether a control holds a window's keyboard focus, and where the focus goes when none does.
QtObject {
    // A control a keyboard user can go on from: shown, enabled and a Tab stop.
    function isControl(item) {
        return item !== null && item !== undefined && item.visible && item.enabled && item.activeFocusOnTab;
    }

    function holdsControl(window) {
        return window !== null && isControl(window.activeFocusItem);
    }

    // The first control after `item` takes the focus, as a Tab gives it, so that it shows.
    function toFirstControlAfter(item) {
        const first = item ? item.nextItemInFocusChain(true) : null;
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason);
    }
}
