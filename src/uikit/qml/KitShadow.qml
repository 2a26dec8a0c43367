// A soft drop shadow behind a rounded item, made of a few widening translucent outlines: no layer
// effect, so it renders the same under the software renderer and OpenGL.
import QtQuick

Item {
    id: shadow
    property real radius: 10
    property real offsetY: 4
    property real blur: 12
    property real spread: 0
    property color color: "#20000000"
    readonly property int steps: 4
    Repeater {
        model: shadow.steps
        Rectangle {
            readonly property real grow: shadow.spread + shadow.blur * (index + 1) / (2 * shadow.steps)
            x: -grow
            y: shadow.offsetY - grow
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           shadow.color.a / shadow.steps)
        }
    }
}
