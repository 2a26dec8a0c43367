// An icon of the kit's set, drawn in one colour at one size.
import QtQuick
import Kestrava.UiKit

Item {
    id: icon
    property string name
    property color color: Brand.text
    property real size: 16
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    Image {
        anchors.fill: parent
        // Drawn at twice the size, so that it stays sharp on high-density screens.
        sourceSize: Qt.size(Math.ceil(icon.size * 2), Math.ceil(icon.size * 2))
        source: icon.name ? Brand.icon(icon.name, icon.color) : ""
        smooth: true
    }
}
