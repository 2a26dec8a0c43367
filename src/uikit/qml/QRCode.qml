// A QR code on a white framed square; the modules are one painted path.
import QtQuick
import Kestrava.UiKit

Item {
    id: qr
    property var modules: []
    property real size: 200
    // What the symbol is for, as a screen reader names the image.
    property string accessibleName
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: accessibleName
    KitShadow { anchors.fill: parent; radius: 16; offsetY: 8; blur: 22; color: Brand.shadow(20) }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "#ffffff"
        border.width: 1
        border.color: Brand.border
        QrCanvas { anchors.fill: parent; modules: qr.modules }
    }
}
