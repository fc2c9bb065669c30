import QtQuick
import Quorvel

// One of our monochrome symbols, tinted. Its size is in logical pixels at every scale: the image inside is
// rendered for the screen's pixels, and an image's own size would count those.
Item {
    id: symbol
    property string name
    property color color: Theme.primaryText
    property real size: 14

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Tinted renders are cheap, and the shared pixmap cache would keep every colour of every symbol.
        cache: false
        source: symbol.name.length > 0 ? "image://symbol/" + symbol.name + "/" + symbol.color : ""
        sourceSize: Qt.size(Math.ceil(symbol.size * Screen.devicePixelRatio),
                            Math.ceil(symbol.size * Screen.devicePixelRatio))
    }
}
