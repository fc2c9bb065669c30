import QtQuick
import Quorvel

// One of our monochrome symbols, tinted.
Image {
    id: symbol
    property string name
    property color color: Theme.primaryText
    property real size: 14

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    // Tinted renders are cheap, and the shared pixmap cache would keep every colour of every symbol.
    cache: false
    source: name.length > 0 ? "image://symbol/" + name + "/" + color : ""
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    Accessible.ignored: true
}
