// The content of the "send" tab: the composer (drop zone, queue, nearby devices) or, while a send
// runs and until it is dismissed, the outbound transfer stage.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    readonly property var send: app.send
    objectName: "content-send"

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        // Only one of the two exists at a time, so a long queue costs nothing during a send.
        Loader {
            width: scroll.availableWidth
            sourceComponent: screen.send.stageVisible ? stageView : composer
        }
    }

    Component {
        id: stageView
        Item {
            implicitHeight: stage.implicitHeight + 48
            TransferStage {
                id: stage
                objectName: "send-stage"
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                app: screen.app
                stage: screen.send.stage
                onCancelRequested: screen.send.cancelSend()
                onDoneRequested: screen.send.dismissSession()
                onResumeRequested: screen.send.resumeSend()
            }
        }
    }

    Component {
        id: composer
        Item {
            implicitHeight: column.implicitHeight + 48
            ColumnLayout {
                id: column
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                spacing: 16

                Card {
                    objectName: "send-picker-card"
                    Layout.fillWidth: true
                    DropZone {
                        objectName: "send-drop-zone"
                        Layout.fillWidth: true
                        iconName: "upload"
                        title: screen.app.t("dropZoneTitle")
                        hint: screen.app.t("dropZoneHint")
                        onDropped: function(paths, text) { screen.send.dropped(paths, text) }
                    }
                    Flow {
                        id: buttons
                        Layout.fillWidth: true
                        spacing: 8
                        // Centred: the row's width is spread evenly on both sides.
                        leftPadding: Math.max(0, (width - buttonsRow.width) / 2)
                        Row {
                            id: buttonsRow
                            spacing: 8
                            ActionButton {
                                objectName: "btn-add-files"
                                text: screen.app.t("btnChooseFiles")
                                iconName: "file"
                                onClicked: screen.app.pickFiles(false)
                            }
                            ActionButton {
                                objectName: "btn-add-folder"
                                text: screen.app.t("btnChooseFolder")
                                iconName: "folder"
                                onClicked: screen.app.pickFiles(true)
                            }
                            ActionButton {
                                objectName: "btn-add-text"
                                text: screen.app.t("btnEnterText")
                                iconName: "message-square"
                                onClicked: screen.send.textModalOpen = true
                            }
                            ActionButton {
                                objectName: "btn-paste-clip"
                                text: screen.app.t("btnPasteClipboard")
                                onClicked: screen.send.pasteClipboard()
                            }
                        }
                    }
                }

                Card {
                    objectName: "send-queue-card"
                    Layout.fillWidth: true
                    visible: screen.send.drafts.count > 0
                    SectionHeader {
                        Layout.fillWidth: true
                        title: screen.send.queueHeader
                        ActionButton {
                            objectName: "btn-clear-drafts"
                            text: screen.app.t("btnClear")
                            padV: 4; padH: 10; corner: 8; textSize: 12
                            onClicked: screen.send.clearDrafts()
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: queueList.height + 20
                        radius: 12
                        color: Brand.dark ? "#0F192E" : "#EEF3FC"
                        border.width: 1
                        border.color: Brand.border
                        // A long queue scrolls inside its card; only the rows in view are made.
                        ListView {
                            id: queueList
                            objectName: "send-queue-list"
                            anchors { left: parent.left; right: parent.right; top: parent.top }
                            anchors.margins: 10
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            height: Math.min(contentHeight, 360)
                            clip: true
                            spacing: 7
                            boundsBehavior: Flickable.StopAtBounds
                            model: screen.send.drafts
                            add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }
                            remove: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 160 } }
                            delegate: RowLayout {
                                id: draftRow
                                required property var row
                                required property int index
                                objectName: "draft-" + row.id
                                width: ListView.view.width
                                spacing: 10
                                KindIconBadge { kind: draftRow.row.kind; boxSize: 28; iconSize: 14.5 }
                                Text {
                                    Layout.fillWidth: true
                                    text: draftRow.row.label
                                    font.pointSize: 13 * 0.75
                                    font.bold: true
                                    color: Brand.text
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    horizontalAlignment: Text.AlignLeft
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                                LabelText {
                                    text: draftRow.row.sizeText
                                    font.pointSize: 11.5 * 0.75
                                    color: Brand.textMuted
                                    LayoutMirroring.enabled: false
                                }
                                ActionButton {
                                    objectName: "rm-draft-" + draftRow.row.id
                                    text: screen.app.t("btnRemove")
                                    padV: 3; padH: 9; corner: 7; textSize: 11.5
                                    onClicked: screen.send.removeDraft(draftRow.index)
                                }
                            }
                        }
                    }
                }

                SectionHeader {
                    Layout.fillWidth: true
                    title: screen.app.t("sectionNearbyDevices")
                    ActionButton {
                        objectName: "btn-refresh-peers"
                        text: screen.app.t("btnRefresh")
                        onClicked: screen.send.refreshPeers()
                    }
                    ActionButton {
                        objectName: "btn-send-code"
                        text: screen.app.t("btnUseCode")
                        onClicked: screen.send.useCode()
                    }
                }

                EmptyState {
                    objectName: "send-peers-empty"
                    Layout.fillWidth: true
                    visible: screen.send.peers.count === 0
                    title: screen.app.t("emptyNearbyTitle")
                    subtitle: screen.app.t("emptyNearbySubtitle")
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Repeater {
                        model: screen.send.peers
                        Item {
                            id: peerCard
                            required property var row
                            objectName: "peer-" + row.id
                            Layout.fillWidth: true
                            implicitHeight: peerRow.implicitHeight + 24
                            KitShadow { anchors.fill: parent; radius: 14; offsetY: 6; blur: 20; spread: -4; color: { Brand.dark; return Brand.shadow(11, 71) } }  // follows the theme: shadow() notifies nothing
                            Rectangle {
                                anchors.fill: parent
                                radius: 14
                                color: Brand.surface
                                border.width: Brand.borderWidth
                                border.color: Brand.border
                            }
                            RowLayout {
                                id: peerRow
                                anchors { fill: parent; topMargin: 12; bottomMargin: 12; leftMargin: 15; rightMargin: 15 }
                                spacing: 12
                                Rectangle {
                                    Layout.preferredWidth: 38
                                    Layout.preferredHeight: 38
                                    radius: 11
                                    color: Brand.selectionTint
                                    KitIcon { anchors.centerIn: parent; name: peerCard.row.icon; size: 18; color: Brand.accent }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                    spacing: 2
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 6
                                        Text {
                                            text: peerCard.row.name
                                            font.pointSize: 14 * 0.75
                                            font.bold: true
                                            color: Brand.text
                                            elide: Text.ElideRight
                                            Layout.maximumWidth: Math.max(60, peerRow.width - 240)
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                        }
                                        StatusPill {
                                            Layout.alignment: Qt.AlignVCenter
                                            objectName: "trusted-badge-" + peerCard.row.id
                                            visible: peerCard.row.trusted
                                            text: screen.app.t("badgeTrusted")
                                            tone: 2
                                        }
                                        Item { Layout.fillWidth: true }
                                    }
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 6
                                        LayoutMirroring.enabled: false
                                        Rectangle { width: 6.5; height: 6.5; radius: 3.5; color: Brand.success }
                                        CaptionText {
                                            Layout.fillWidth: true
                                            horizontalAlignment: Text.AlignLeft
                                            text: peerCard.row.platform
                                            size: 11.5
                                            color: Brand.textMuted
                                        }
                                    }
                                }
                                Button {
                                    id: star
                                    objectName: "trust-peer-" + peerCard.row.id
                                    visible: peerCard.row.hasCert
                                    flat: true
                                    padding: 4
                                    hoverEnabled: true
                                    Accessible.name: screen.app.t(peerCard.row.trusted ? "btnUntrustDevice" : "btnTrustDevice")
                                    Accessible.onPressAction: clicked()
                                    Keys.onReturnPressed: clicked()
                                    Keys.onEnterPressed: clicked()
                                    ToolTip.visible: hovered
                                    ToolTip.text: Accessible.name
                                    contentItem: KitIcon {
                                        name: peerCard.row.trusted ? "star-filled" : "star"
                                        size: 15
                                        color: peerCard.row.trusted ? "#F59E0B" : Brand.textMuted
                                    }
                                    background: Rectangle {
                                        radius: 8
                                        color: star.hovered ? Brand.surfaceHover : "transparent"
                                        FocusRing { shown: star.visualFocus; radius: 11 }
                                    }
                                    onClicked: screen.send.toggleTrust(peerCard.row.id)
                                }
                                ActionButton {
                                    objectName: "send-peer-" + peerCard.row.id
                                    primary: true
                                    text: screen.app.t("btnSend")
                                    padV: 7; padH: 16; corner: 10; textSize: 13
                                    onClicked: screen.send.sendToPeer(peerCard.row.id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
