// A text a peer sent: who and when, the text, and Dismiss, Open Link (the first web link only)
// and Copy Text.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

FloatingCard {
    id: card
    // Plain properties: a Repeater still hands its delegates their model's roles.
    property DesktopApp app
    // One row of ReceiveScreen.texts.
    property var entry: ({})
    readonly property string tid: entry.id
    objectName: "rx-text-" + tid
    cardWidth: 420
    Component.onCompleted: Announcer.announceOnce("text-" + tid, Kit.spokenLine([entry.sender, entry.text]))

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        KitIcon { name: "message-square"; size: 15; color: Brand.accent }
        LabelText {
            objectName: "rx-text-sender-" + card.tid
            Layout.fillWidth: true
            Accessible.role: Accessible.Heading
            text: card.entry.sender
            color: Brand.text
            font.pointSize: 13.5 * 0.75
            font.bold: true
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        LabelText {
            objectName: "rx-text-time-" + card.tid
            text: card.entry.time
            color: Brand.textMuted
            font.pointSize: 11.5 * 0.75
            LayoutMirroring.enabled: false
        }
    }
    BodyCopy {
        objectName: "rx-text-body-" + card.tid
        Layout.fillWidth: true
        size: 13.5
        text: card.entry.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "dismiss-text-" + card.tid
            text: card.app.t("btnDismiss")
            onClicked: card.app.receive.dismissText(card.tid)
        }
        ActionButton {
            objectName: "open-link-" + card.tid
            visible: card.entry.link !== ""
            text: card.app.t("btnOpenLink")
            onClicked: card.app.receive.openLink(card.tid)
        }
        ActionButton {
            objectName: "copy-text-" + card.tid
            primary: true
            text: card.app.t("btnCopyText")
            onClicked: card.app.receive.copyText(card.tid)
        }
    }
}
