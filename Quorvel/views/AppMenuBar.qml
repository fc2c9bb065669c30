import QtQuick
import QtQuick.Controls
import Quorvel

// Stands in for the application's menus until they are built.
MenuBar {
}
