// One transfer in progress or just finished, either direction: the hero card with icon, title,
// status, percentage, bar and pills; the items with their states; Cancel, or Open and Done.
// `stage` is the map the app record computes for it (the receive and send screens).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ColumnLayout {
    id: root
    required property DesktopApp app
    property var stage: ({})
    readonly property string prefix: stage.keyPrefix || ""
    readonly property bool outbound: !!stage.outbound
    signal cancelRequested()
    signal doneRequested()
    signal resumeRequested()
    spacing: 14

    // A transfer that ends while this stage is shown is news; a stage built already finished is not.
    readonly property int outcome: stage.look === StageLook.Completed || stage.look === StageLook.Failed
                                   ? stage.look : StageLook.Running
    onOutcomeChanged: if (outcome !== StageLook.Running) Announcer.announce(Kit.spokenLine([stage.title, stage.status]))
    // So is a broken connection that the send makes again by itself.
    readonly property bool reconnecting: !!stage.reconnecting
    onReconnectingChanged: if (reconnecting) Announcer.announce(Kit.spokenLine([stage.title, stage.status]))

    Card {
        objectName: root.prefix + "-hero"
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.preferredWidth: 46
                Layout.preferredHeight: 46
                radius: 14
                color: root.stage.look === StageLook.Completed ? Brand.mintSoft
                     : root.stage.look === StageLook.Failed ? Brand.alpha(Brand.danger, 36) : Brand.selectionTint
                KitIcon {
                    anchors.centerIn: parent
                    size: 22
                    name: root.stage.look === StageLook.Completed ? "check-circle"
                        : root.stage.look === StageLook.Failed ? "alert-circle"
                        : root.outbound ? Brand.sendIcon() : "download"
                    color: root.stage.look === StageLook.Completed ? Brand.mintInk
                         : root.stage.look === StageLook.Failed ? Brand.danger : Brand.accent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: root.prefix + "-title"
                    Layout.fillWidth: true
                    text: root.stage.title || ""
                    font.pointSize: 16.5 * 0.75
                    font.bold: true
                    color: Brand.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: root.prefix + "-status"
                    Layout.fillWidth: true
                    visible: (root.stage.status || "").trim() !== ""
                    text: root.stage.status || ""
                    font.pointSize: 12.5 * 0.75
                    // A broken connection being made again is worth a glance.
                    color: root.stage.reconnecting ? Brand.warning : Brand.textMuted
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Text {
                objectName: root.prefix + "-percent"
                visible: !root.stage.preparing
                text: root.stage.percentText || ""
                font.pointSize: 24 * 0.75
                font.bold: true
                LayoutMirroring.enabled: false
                color: root.stage.look === StageLook.Completed ? Brand.success
                     : root.stage.look === StageLook.Failed ? Brand.danger : Brand.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        StageBar {
            objectName: root.prefix + "-progress"
            Layout.fillWidth: true
            indeterminate: !!root.stage.preparing
            value: root.stage.fraction || 0
            fill: root.stage.look === StageLook.Completed ? Brand.success
                : root.stage.look === StageLook.Failed ? Brand.danger : Brand.accent
            Accessible.name: root.stage.preparing ? root.app.t("labelConnecting") : root.app.t("labelTransferProgress")
        }
        // Pills read left to right in every language: bytes and item on the left, speed and time
        // on the right.
        RowLayout {
            Layout.fillWidth: true
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            spacing: 10
            Row {
                objectName: root.prefix + "-pills-left"
                spacing: 8
                Repeater {
                    model: root.stage.leftPills || []
                    StatusPill { required property var modelData; text: modelData.text; tone: modelData.tone }
                }
                // Where a transfer continued after a broken connection.
                StatusPill {
                    objectName: root.prefix + "-resumed-at"
                    visible: text !== ""
                    text: (root.stage.resumedPill || {}).text || ""
                    tone: (root.stage.resumedPill || {}).tone || 0
                    Accessible.ignored: !visible
                }
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: root.prefix + "-pills-right"
                spacing: 8
                Repeater {
                    model: root.stage.rightPills || []
                    StatusPill { required property var modelData; text: modelData.text; tone: modelData.tone }
                }
            }
        }
    }

    Card {
        objectName: root.prefix + "-files"
        Layout.fillWidth: true
        visible: (root.stage.rows || []).length > 0
        SectionHeader { Layout.fillWidth: true; title: root.stage.summary || "" }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: items.implicitHeight + 20
            radius: 12
            color: Brand.panelTint
            border.width: 1
            border.color: Brand.border
            ColumnLayout {
                id: items
                anchors.fill: parent
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 9
                Repeater {
                    model: root.stage.rows || []
                    ColumnLayout {
                        id: entry
                        required property var modelData
                        required property int index
                        objectName: root.prefix + "-item-" + index + "-" + modelData.id
                        Layout.fillWidth: true
                        spacing: 5
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            KindIconBadge { kind: entry.modelData.kind; boxSize: 28; iconSize: 14.5 }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Text {
                                    Layout.fillWidth: true
                                    text: entry.modelData.label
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
                                    text: entry.modelData.sizeText
                                    font.pointSize: 11.5 * 0.75
                                    color: Brand.textMuted
                                    LayoutMirroring.enabled: false
                                }
                            }
                            StatusPill {
                                visible: entry.modelData.state === ItemLook.Active
                                text: entry.modelData.pct + "%"
                                tone: 1
                            }
                            LabelText {
                                visible: entry.modelData.state === ItemLook.Waiting
                                text: root.app.t("historyStateWaiting")
                                font.pointSize: 11.5 * 0.75
                                color: Brand.textMuted
                            }
                            ActionButton {
                                objectName: root.prefix + "-reveal-" + entry.index
                                visible: entry.modelData.state === ItemLook.Done && entry.modelData.reveal
                                text: root.app.t("btnShowInFolder")
                                padV: 4; padH: 10; corner: 8; textSize: 11.5
                                onClicked: root.app.showInFolder(entry.modelData.savedPath)
                            }
                            StatusPill {
                                visible: entry.modelData.state === ItemLook.Done && !entry.modelData.reveal
                                text: "100%"
                                tone: 3
                            }
                        }
                        StageBar {
                            Layout.fillWidth: true
                            visible: entry.modelData.state === ItemLook.Active
                            value: entry.modelData.fraction
                            Accessible.name: entry.modelData.label
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: root.prefix + "-btn-cancel"
            visible: !!root.stage.showCancel
            text: root.app.t("btnCancel")
            padV: 8; padH: 20; corner: 10
            onClicked: root.cancelRequested()
        }
        ActionButton {
            objectName: root.prefix + "-btn-open-dir"
            visible: !!root.stage.showOpenFolder
            text: root.app.t("settingSaveFolder")
            Accessible.name: root.app.t("btnOpen")
            iconName: "folder-open"
            padV: 8; padH: 18; corner: 10; textSize: 13
            onClicked: root.app.openFolder(root.stage.receiveFolder)
        }
        // An interrupted send that its receiver keeps: it can go on from there.
        ActionButton {
            objectName: root.prefix + "-btn-resume"
            visible: !!root.stage.showResume
            text: root.app.t("btnResumeSend")
            iconName: Brand.sendIcon()
            padV: 8; padH: 18; corner: 10; textSize: 13
            onClicked: root.resumeRequested()
        }
        ActionButton {
            objectName: root.prefix + "-btn-done"
            visible: !!root.stage.showDone
            primary: true
            text: root.app.t("btnDone")
            padV: 8; padH: 24; corner: 10
            onClicked: root.doneRequested()
        }
    }
}
