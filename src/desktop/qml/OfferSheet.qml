// One incoming offer: who sends what, the items (five at most, then a count), how name conflicts
// are resolved, whether to trust the sender, and Decline or Accept.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

FloatingCard {
    id: sheet
    // Plain properties: a Repeater still hands its delegates their model's roles.
    property DesktopApp app
    // One row of ReceiveScreen.offers.
    property var offer: ({})
    readonly property string sid: offer.sessionID
    readonly property ReceiveScreenState rx: app.receive
    objectName: "offer-" + sid
    cardWidth: 436
    // The sheet is rebuilt whenever any offer changes; the offer is news only once.
    Component.onCompleted: Announcer.announceOnce("offer-" + sid,
                                                  Kit.spokenLine([offer.title, offer.summary, offer.resumeText]))

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        StatusPill {
            objectName: "offer-tls-" + sheet.sid
            text: "TLS 1.3"
            tone: 1
            LayoutMirroring.enabled: false
        }
        Item { Layout.fillWidth: true }
        StatusPill {
            objectName: "offer-keep-both-" + sheet.sid
            visible: sheet.offer.keepBothPill
            text: sheet.app.t("conflictKeepBoth")
            tone: 2
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        ModalTitle {
            objectName: "offer-title-" + sheet.sid
            Layout.fillWidth: true
            size: 16.5
            text: sheet.offer.title
            wrapMode: Text.Wrap
        }
        BodyCopy {
            objectName: "offer-summary-" + sheet.sid
            Layout.fillWidth: true
            size: 12.5
            color: Brand.textMuted
            text: sheet.offer.summary
            wrapMode: Text.Wrap
        }
        // An offer that continues a broken transfer from what this device kept.
        BodyCopy {
            objectName: "offer-resume-" + sheet.sid
            Layout.fillWidth: true
            visible: (sheet.offer.resumeText || "") !== ""
            size: 12.5
            color: Brand.accent
            text: sheet.offer.resumeText || ""
            wrapMode: Text.Wrap
        }
    }

    // The items.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: items.implicitHeight + 22
        radius: 12
        color: Brand.panelTint
        border.width: 1
        border.color: Brand.border
        ColumnLayout {
            id: items
            anchors.fill: parent
            anchors.topMargin: 11
            anchors.bottomMargin: 11
            anchors.leftMargin: 13
            anchors.rightMargin: 13
            spacing: 7
            Repeater {
                model: sheet.offer.rows
                delegate: RowLayout {
                    objectName: "offer-row-" + sheet.sid + "-" + index
                    Layout.fillWidth: true
                    spacing: 9
                    // One line for a reader: the name and its size.
                    Accessible.role: Accessible.ListItem
                    Accessible.name: Kit.spokenLine([modelData.label, modelData.size])
                    KindIconBadge { kind: modelData.kind; boxSize: 26; iconSize: 13.5 }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        color: Brand.text
                        font.pointSize: 13 * 0.75
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        text: modelData.size
                        color: Brand.textMuted
                        font.pointSize: 11.5 * 0.75
                        LayoutMirroring.enabled: false
                    }
                }
            }
            LabelText {
                objectName: "offer-more-" + sheet.sid
                visible: sheet.offer.moreText !== ""
                text: sheet.offer.moreText
                color: Brand.textMuted
                font.pointSize: 12 * 0.75
            }
        }
    }

    // Name conflicts.
    ColumnLayout {
        Layout.fillWidth: true
        visible: sheet.offer.conflictControl !== ConflictLook.Hidden
        spacing: 6
        LabelText {
            objectName: "offer-conflicts-" + sheet.sid
            text: sheet.offer.conflictsText
            color: Brand.warning
            font.pointSize: 12 * 0.75
        }
        Segmented {
            objectName: "conflict-seg-" + sheet.sid
            keyPrefix: "conflict-seg-" + sheet.sid
            visible: sheet.offer.conflictControl === ConflictLook.Segmented
            Layout.fillWidth: true
            labels: [sheet.app.t("conflictKeepBoth"), sheet.app.t("conflictReplace")]
            currentIndex: sheet.offer.choice
            onChanged: function(index) { sheet.rx.setConflictChoice(sheet.sid, index) }
        }
        BodyCopy {
            objectName: "conflict-note-" + sheet.sid
            visible: sheet.offer.conflictControl === ConflictLook.FoldersNote
            Layout.fillWidth: true
            size: 11.5
            color: Brand.textMuted
            text: sheet.app.t("conflictFoldersPreserved")
            wrapMode: Text.Wrap
        }
    }

    CheckBox {
        id: trust
        objectName: "trust-sender-" + sheet.sid
        visible: sheet.offer.showTrust
        Layout.fillWidth: true
        checked: sheet.offer.trustTicked
        text: sheet.app.t("offerTrustDeviceCheckbox")
        font.pointSize: 12.5 * 0.75
        padding: 0
        Accessible.name: text
        Accessible.onToggleAction: trust.toggle()
        onToggled: sheet.rx.setTrustChoice(sheet.sid, checked)
        FocusRing { shown: trust.visualFocus; radius: 6 }
        contentItem: Text {
            // The box sits at the start edge, which is the right one in right-to-left layouts.
            leftPadding: trust.mirrored ? 0 : trust.indicator.width + 8
            rightPadding: trust.mirrored ? trust.indicator.width + 8 : 0
            text: trust.text
            font: trust.font
            color: Brand.text
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            LayoutMirroring.enabled: sheet.app.rightToLeft
            horizontalAlignment: Text.AlignLeft
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "decline-" + sheet.sid
            text: sheet.app.t("btnDecline")
            padV: 7
            padH: 16
            onClicked: sheet.rx.decline(sheet.sid)
        }
        ActionButton {
            objectName: "accept-" + sheet.sid
            primary: true
            text: sheet.offer.acceptLabel
            padV: 7
            padH: 18
            onClicked: sheet.rx.accept(sheet.sid)
        }
    }
}
