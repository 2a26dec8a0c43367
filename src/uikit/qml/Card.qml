// A surface card holding a column of content.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

Item {
    id: card
    default property alias content: column.data
    property alias spacing: column.spacing
    implicitWidth: column.implicitWidth + 36
    implicitHeight: column.implicitHeight + 32
    // Brand's colour functions notify nothing: reading the theme in the binding makes it follow a change.
    KitShadow { anchors.fill: parent; radius: 16; offsetY: 6; blur: 20; spread: -4; color: { Brand.dark; return Brand.shadow(11, 71) } }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Brand.surface
        border.width: Brand.borderWidth
        border.color: Brand.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 16
        anchors.bottomMargin: 16
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 12
    }
}
