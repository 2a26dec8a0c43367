// Use Connection Code: a connection code or the six digits of the receiving device; Enter sends.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalUseCodeTitle")
    shown: app.send.sendCodeOpen
    cardWidth: 400
    gap: 12
    onDismissed: app.send.sendCodeOpen = false
    onOpened: input.forceActiveFocus()

    ModalTitle { Layout.fillWidth: true; text: modal.title; size: 17 }
    BodyCopy {
        Layout.fillWidth: true
        text: modal.app.t("modalUseCodeHint")
        size: 12
        color: Brand.textMuted
        wrapMode: Text.Wrap
    }
    TextField {
        id: input
        objectName: "input-send-code"
        Layout.fillWidth: true
        text: modal.app.send.sendCodeInput
        placeholderText: "000 000"
        font.pointSize: 18 * 0.75
        LayoutMirroring.enabled: false
        horizontalAlignment: TextInput.AlignLeft
        color: Brand.text
        placeholderTextColor: Brand.textMuted
        Accessible.name: modal.app.t("modalUseCodeTitle")
        onTextChanged: if (text !== modal.app.send.sendCodeInput) modal.app.send.sendCodeInput = text
        onAccepted: modal.app.send.confirmCode()
        background: Rectangle {
            radius: 10
            color: Brand.panelTint
            border.width: input.activeFocus ? 1.5 : 1
            border.color: input.activeFocus ? Brand.focus : Brand.border
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "btn-cancel-sendcode"
            text: modal.app.t("btnCancel")
            padV: 7; padH: 14; corner: 9; textSize: 13
            onClicked: modal.app.send.sendCodeOpen = false
        }
        ActionButton {
            objectName: "btn-confirm-sendcode"
            primary: true
            text: modal.app.t("btnConnectAndSend")
            padV: 7; padH: 14; corner: 9; textSize: 13
            onClicked: modal.app.send.confirmCode()
        }
    }
}
