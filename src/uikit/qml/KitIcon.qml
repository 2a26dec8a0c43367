// An icon of the kit's set, drawn in one colour at one size.
import QtQuick
import Kestrava.UiKit

Image {
    property string name
    property color color: Brand.text
    property real size: 16
    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: name ? Brand.icon(name, color) : ""
    smooth: true
    Accessible.ignored: true
}
