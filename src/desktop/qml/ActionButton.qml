// The window's button: padding, corner radius and text size given per use, an optional icon
// before the label, and the accent fill for a primary action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

Button {
    id: btn
    property bool primary: false
    property real padV: 6
    property real padH: 12
    property real corner: 9
    property real textSize: 12.5
    property string iconName
    property real iconSize: 14
    property color iconColor: primary ? Brand.accentText : Brand.accent
    property color textColor: primary ? Brand.accentText : (enabled ? Brand.text : Brand.textMuted)
    // What a screen reader says; the label unless the button shows only an icon or says less.
    property string accessibleName: text
    topPadding: padV
    bottomPadding: padV
    leftPadding: padH
    rightPadding: padH
    hoverEnabled: true
    Accessible.name: accessibleName
    Accessible.onPressAction: clicked()
    // Space presses a button by itself; Enter does too here.
    Keys.onReturnPressed: btn.clicked()
    Keys.onEnterPressed: btn.clicked()
    contentItem: RowLayout {
        spacing: 6
        KitIcon {
            visible: btn.iconName !== ""
            name: btn.iconName
            size: btn.iconSize
            color: btn.iconColor
        }
        Text {
            visible: btn.text !== ""
            text: btn.text
            font.pointSize: btn.textSize * 0.75
            font.bold: btn.primary
            elide: Text.ElideRight
            maximumLineCount: 1
            color: btn.textColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    background: Rectangle {
        radius: btn.corner
        color: btn.primary
               ? (btn.down ? Brand.accentPressed : btn.hovered ? Brand.accentHover : Brand.accent)
               : (btn.down ? Brand.surfacePressed : btn.hovered ? Brand.surfaceHover : Brand.surface)
        border.width: btn.primary ? 0 : Brand.borderWidth
        border.color: Brand.border
        Behavior on color { ColorAnimation { duration: 120 } }
        FocusRing { shown: btn.visualFocus; radius: btn.corner + 3 }
    }
}
