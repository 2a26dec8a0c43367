// A push button of the window: plain (surface with a border) or primary (accent), with the
// paddings, radius and text size each use asks for; its text is its accessible name unless
// one is given.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

AbstractButton {
    id: button
    property bool primary: false
    property real radius: 10
    property real textSize: 13
    property string iconName
    property real iconSize: 14
    property color contentColor: primary ? Brand.accentText : Brand.text
    property color iconColor: contentColor
    property string accessibleName: text
    topPadding: 7
    bottomPadding: 7
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()
    scale: pressed ? 0.98 : 1
    Behavior on scale { NumberAnimation { duration: 100 } }

    background: Rectangle {
        radius: button.radius
        color: button.primary
               ? (button.pressed ? Brand.accentPressed : button.hovered ? Brand.accentHover : Brand.accent)
               : (button.pressed ? Brand.surfacePressed : button.hovered ? Brand.surfaceHover : Brand.surface)
        border.width: button.primary ? 0 : Brand.borderWidth
        border.color: button.visualFocus ? Brand.focus : Brand.border
        Behavior on color { ColorAnimation { duration: 120 } }
    }
    contentItem: RowLayout {
        spacing: 6
        KitIcon {
            visible: button.iconName !== ""
            name: button.iconName
            size: button.iconSize
            color: button.iconColor
        }
        Text {
            visible: button.text !== ""
            text: button.text
            color: button.contentColor
            font.pointSize: button.textSize * 0.75
            font.bold: button.primary
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
