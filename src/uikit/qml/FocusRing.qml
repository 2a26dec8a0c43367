// The mark of the control that has keyboard focus: a ring just outside it in the focus colour,
// the same in both themes and in high contrast (where it is thicker).
import QtQuick
import Kestrava.UiKit

Rectangle {
    property bool shown: false
    objectName: "focus-ring"
    anchors.fill: parent
    anchors.margins: -3
    radius: 10
    color: "transparent"
    border.width: Brand.highContrast ? 3 : 2
    border.color: Brand.focus
    visible: shown
}
