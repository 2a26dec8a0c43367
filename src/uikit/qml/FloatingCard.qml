// A raised card for modals and pop-overs, faded and scaled in and out.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

Item {
    id: card
    default property alias content: column.data
    property real cardWidth: 420
    property bool shown: true
    property real gap: 14
    width: cardWidth
    implicitWidth: cardWidth
    implicitHeight: column.implicitHeight + 40
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.96
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 160 } }
    Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }
    // Brand's colour functions notify nothing: reading the theme in the binding makes it follow a change.
    KitShadow { anchors.fill: parent; radius: 18; offsetY: 18; blur: 42; spread: -12; color: { Brand.dark; return Brand.shadow(28, 115) } }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Brand.surface
        border.width: Brand.borderWidth
        border.color: Brand.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.leftMargin: 22
        anchors.rightMargin: 22
        spacing: card.gap
    }
}
