// A one-line text input in the brand's colours.
import QtQuick
import QtQuick.Controls
import Kestrava.UiKit

TextField {
    id: field
    implicitHeight: 32
    leftPadding: 10
    rightPadding: 10
    font.pointSize: (12.5) * 0.75
    color: Brand.text
    placeholderTextColor: Brand.textMuted
    selectionColor: Brand.selectionTint
    selectedTextColor: Brand.text
    background: Rectangle {
        radius: 8
        color: Brand.surface
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? Brand.focus : Brand.border
    }
}
