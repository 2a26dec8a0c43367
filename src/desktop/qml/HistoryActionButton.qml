// A compact button of the history screen and its confirmations: an icon and/or a label in one
// tone, or filled in the accent colour when primary.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

AbstractButton {
    id: button
    property string iconName
    property string label
    property color tone: Brand.accent
    property bool primary: false
    property string accessibleLabel: label
    property real textSize: 12
    hoverEnabled: true
    padding: 6
    leftPadding: label !== "" ? 10 : 6
    rightPadding: label !== "" ? 10 : 6
    opacity: enabled ? 1 : 0.45
    scale: pressed ? 0.97 : 1
    Behavior on scale { NumberAnimation { duration: 100 } }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    contentItem: Item {
        implicitWidth: line.implicitWidth
        implicitHeight: line.implicitHeight
        RowLayout {
            id: line
            anchors.centerIn: parent
            spacing: 6
            KitIcon { name: button.iconName; size: 14; color: button.primary ? Brand.accentText : button.tone; visible: button.iconName !== "" }
            Text {
                visible: button.label !== ""
                text: button.label
                font.pointSize: (button.textSize) * 0.75
                font.bold: button.primary
                color: button.primary ? Brand.accentText : button.tone
            }
        }
    }
    background: Rectangle {
        radius: 8
        color: button.primary ? (button.pressed ? Brand.accentPressed : button.hovered ? Brand.accentHover : Brand.accent)
                              : (button.hovered ? Brand.alpha(Brand.text, 10) : "transparent")
        border.width: button.primary ? 0 : 1
        border.color: button.hovered ? Brand.border : "transparent"
    }
    // On the button, not in its background: some uses bring a background of their own.
    FocusRing { shown: button.visualFocus; radius: 11 }
}
