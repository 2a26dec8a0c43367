// The radar with up to six peers on its orbit; laid out left to right in every language.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

Item {
    id: stage
    property string iconName
    property bool live: false
    // Each peer: {ID, Name, Sub, Icon, Trusted}.
    property var peers: []
    // What a screen reader adds after a trusted device's name.
    property string trustedLabel
    signal peerClicked(int index)

    readonly property var placements: Kit.peerPlacements(peers.length)
    implicitWidth: peers.length > 0 ? 430 : 156
    implicitHeight: peers.length > 0 ? 284 : 156
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    RadarEmblem {
        anchors.centerIn: parent
        visible: stage.peers.length === 0
        iconName: stage.iconName
        live: stage.live
    }
    RadarCanvas {
        objectName: "radar-canvas"
        visible: stage.peers.length > 0
        anchors.fill: parent
        stage: true
        live: stage.live
    }
    KitIcon {
        visible: stage.peers.length > 0
        anchors.centerIn: parent
        name: stage.iconName
        size: 27
        color: stage.live ? Brand.accent : Brand.textMuted
    }
    Repeater {
        id: peerItems
        model: stage.placements.length
        delegate: Item {
            id: peer
            readonly property var peerData: stage.peers[index]
            readonly property var box: stage.placements[index]
            objectName: "radar-peer-" + peerData.ID
            x: box.x
            y: box.y
            width: box.width
            height: box.height
            scale: Kit.peerScale(mouse.pressed, mouse.containsMouse)
            Behavior on scale { NumberAnimation { duration: 140; easing.type: Easing.OutBack } }
            Accessible.role: Accessible.Button
            Accessible.name: Kit.spokenLine([peerData.Name, peerData.Trusted ? stage.trustedLabel : ""])
            Accessible.onPressAction: stage.peerClicked(index)
            // One Tab stop, the first device; arrow keys go round the orbit, Space or Enter picks.
            activeFocusOnTab: index === 0
            Keys.onPressed: function(event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    stage.peerClicked(index)
                    return
                }
                const next = Kit.arrowStep(index, stage.placements.length, event.key, false, true)
                if (next < 0) return
                event.accepted = true
                const target = peerItems.itemAt(next)
                if (target) target.forceActiveFocus(Qt.TabFocusReason)
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Item {
                    width: 44
                    height: 44
                    anchors.horizontalCenter: parent.horizontalCenter
                    KitShadow {
                        anchors.fill: parent
                        radius: 22
                        offsetY: 6
                        blur: mouse.containsMouse ? 22 : 16
                        color: Brand.shadow(26)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 22
                        color: Brand.surface
                        border.width: 1.4
                        border.color: Brand.alpha(Brand.accent, Kit.peerBorderAlpha(Brand.highContrast, mouse.containsMouse))
                        KitIcon { anchors.centerIn: parent; name: peer.peerData.Icon || ""; size: 20; color: Brand.accent }
                        FocusRing { shown: peer.activeFocus; radius: 25 }
                        Rectangle {
                            x: parent.width - 6 - 5.5; y: parent.height - 6 - 5.5
                            width: 11; height: 11; radius: 5.5
                            color: Brand.surface
                            Rectangle { anchors.centerIn: parent; width: 7.6; height: 7.6; radius: 3.8; color: Brand.success }
                        }
                    }
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(116, name.implicitWidth + 18)
                    height: name.implicitHeight + 4
                    radius: 999
                    color: Brand.surface
                    border.width: 1
                    border.color: Brand.border
                    CaptionText {
                        id: name
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, 116 - 18)
                        text: peer.peerData.Name
                        size: 11
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        // Read as part of the device's own name.
                        Accessible.ignored: true
                    }
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: stage.peerClicked(index)
            }
        }
    }
}
