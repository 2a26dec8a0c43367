// The radar without peers: rings, pulses while live, the centre icon and the status dot.
import QtQuick
import Kestrava.UiKit

Item {
    id: emblem
    property string iconName
    property bool live: false
    implicitWidth: 156
    implicitHeight: 156
    RadarCanvas {
        objectName: "radar-canvas"
        anchors.fill: parent
        live: emblem.live
    }
    KitIcon {
        anchors.centerIn: parent
        name: emblem.iconName
        size: 27
        color: emblem.live ? Brand.accent : Brand.textMuted
    }
}
