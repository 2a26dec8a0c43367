// The content of the "receive" tab: this device ready to receive (radar with the nearby devices,
// its name and a Ready/Offline pill), one sheet per waiting offer, the received texts, and while
// receives run, their progress instead.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    readonly property ReceiveScreenState rx: app.receive
    objectName: "content-receive"

    // Ready layout.
    ColumnLayout {
        objectName: "receive-ready"
        visible: screen.rx.view === "ready"
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "show-conn-code"
                corner: 9
                padV: 5
                padH: 11
                iconName: "key"
                iconSize: 13
                textSize: 12
                iconColor: Brand.textMuted
                textColor: Brand.textMuted
                text: screen.app.t("btnCode")
                accessibleName: screen.app.t("labelConnectionCode")
                onClicked: screen.rx.openConnectionCodeModal()
            }
            ActionButton {
                objectName: "show-net-info"
                corner: 9
                padV: 5
                padH: 9
                iconName: "info"
                iconSize: 14
                iconColor: Brand.textMuted
                accessibleName: screen.app.t("labelNetworkInfo")
                onClicked: screen.rx.openInfoModal()
            }
        }

        Flickable {
            id: scroller
            objectName: "receive-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            interactive: screen.rx.bodyScrolls
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            // Scrolling: padding 16 above and below; centred: 24 below.
            readonly property real padTop: screen.rx.bodyScrolls ? 16 : 0
            readonly property real padBottom: screen.rx.bodyScrolls ? 16 : 24
            contentHeight: Math.max(height, body.height + padTop + padBottom)
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            // A positioner, not a layout: its repeated sheets and cards come and go safely.
            Column {
                id: body
                width: scroller.width
                y: screen.rx.bodyScrolls ? scroller.padTop
                   : Math.max(0, (scroller.height - scroller.padBottom - height) / 2)
                spacing: 22

                Repeater {
                    model: screen.rx.offers
                    delegate: OfferSheet {
                        app: screen.app
                        offer: model.row
                        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                    }
                }

                ColumnLayout {
                    objectName: "receive-radar"
                    visible: screen.rx.offers.count === 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10
                    RadarStage {
                        objectName: "receive-radar-stage"
                        Layout.alignment: Qt.AlignHCenter
                        iconName: "radio"
                        live: screen.rx.live
                        peers: screen.rx.peers
                        trustedLabel: screen.app.t("badgeTrusted")
                        onPeerClicked: function(index) { screen.rx.radarPeerClicked(index) }
                    }
                    DisplayTitle {
                        objectName: "receive-device-name"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: scroller.width
                        size: 24
                        text: screen.rx.deviceName
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        StatusPill {
                            objectName: "receive-status"
                            text: screen.rx.live ? screen.app.t("statusReady") : screen.app.t("statusOffline")
                            tone: screen.rx.live ? 3 : 4
                        }
                    }
                }

                Repeater {
                    model: screen.rx.texts
                    delegate: ReceivedTextCard {
                        app: screen.app
                        entry: model.row
                        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                    }
                }
            }
        }
    }

    // Progress of running receives, or the summary of the last one.
    Flickable {
        objectName: "receive-progress"
        visible: screen.rx.view === "progress"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: stages.height + 56
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: stages
            x: 32
            y: 28
            width: parent.width - 64
            spacing: 18
            Repeater {
                model: screen.rx.stages
                // A plain wrapper takes the roles (the stage declares required properties of its own).
                delegate: Item {
                    id: slot
                    required property string sessionID
                    required property var stage
                    width: stages.width
                    height: stageView.implicitHeight
                    TransferStage {
                        id: stageView
                        app: screen.app
                        width: parent.width
                        stage: slot.stage
                        onCancelRequested: screen.rx.cancelReceive(slot.sessionID)
                        onDoneRequested: screen.rx.dismissSummary()
                    }
                }
            }
        }
    }
}
