// The square tile that shows an item's kind: text, folder or file.
import QtQuick
import Kestrava.UiKit

Rectangle {
    id: badge
    property string kind
    property string iconName: Brand.kindIcon(kind)
    property real boxSize: 36
    property real iconSize: 18
    width: boxSize
    height: boxSize
    implicitWidth: boxSize
    implicitHeight: boxSize
    radius: 0.29 * boxSize
    color: kind === "text" ? Brand.panelTint : kind === "folder" ? Brand.selectionTint : Brand.mintSoft
    KitIcon {
        anchors.centerIn: parent
        name: badge.iconName
        size: badge.iconSize
        color: badge.kind === "text" ? Brand.textMuted : badge.kind === "folder" ? Brand.accent : Brand.mintInk
    }
}
