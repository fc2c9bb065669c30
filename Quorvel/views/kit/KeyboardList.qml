import QtQuick
import QtQuick.Controls

// A list that is one Tab stop: the arrows, Home, End and the page keys move among its rows, Return (or
// Enter) and Space act on the row moved to, and that row comes into view. Its rows show the focus on the
// current row while the list holds it: not while a control inside it (a section's header button) has it.
ListView {
    id: list
    readonly property bool holdsFocus: activeFocus && !(Window.activeFocusItem
                                                        && Window.activeFocusItem.focusPolicy !== undefined)
    // Return or Enter on the row.
    signal activated(int row)
    // Space on the row.
    signal spacePressed(int row)
    // A row moved to by the keyboard, to bring into view where the list doesn't scroll by itself.
    signal movedTo(Item row)

    // Rows that fit the list's height, for Page Up and Page Down.
    readonly property int pageRows: currentItem ? Math.max(1, Math.floor(height / currentItem.height) - 1) : 5

    activeFocusOnTab: true
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds

    // The row the focus starts on when the list takes it with none current.
    function startRow() {
        return 0;
    }
    // The list takes the focus from a control inside it too: a focus scope would hand it back to that control.
    function takeFocus(reason) {
        if (count > 0 && currentIndex < 0)
            currentIndex = startRow();
        (currentItem ? currentItem : list).forceActiveFocus(reason);
    }
    function moveTo(row) {
        if (count === 0)
            return;
        currentIndex = Math.max(0, Math.min(count - 1, row));
        positionViewAtIndex(currentIndex, ListView.Contain);
        movedTo(currentItem);
    }

    onHoldsFocusChanged: {
        if (!holdsFocus || count === 0)
            return;
        moveTo(currentIndex >= 0 ? currentIndex : startRow());
    }
    // The keys of a control inside the list are that control's own; a row's text selected with the pointer
    // leaves them to the list.
    Keys.enabled: holdsFocus
    Keys.onUpPressed: moveTo(currentIndex - 1)
    Keys.onDownPressed: moveTo(currentIndex + 1)
    Keys.onReturnPressed: if (currentIndex >= 0) activated(currentIndex)
    Keys.onEnterPressed: if (currentIndex >= 0) activated(currentIndex)
    Keys.onSpacePressed: if (currentIndex >= 0) spacePressed(currentIndex)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Home)
            moveTo(0);
        else if (event.key === Qt.Key_End)
            moveTo(count - 1);
        else if (event.key === Qt.Key_PageUp)
            moveTo(currentIndex - pageRows);
        else if (event.key === Qt.Key_PageDown)
            moveTo(currentIndex + pageRows);
        else
            return;
        event.accepted = true;
    }
}
