// The connection code: a fresh single-use code as a QR symbol and its six-digit PIN, or why none
// could be issued; Refresh issues another, Copy Code copies the PIN as shown.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalConnCodeTitle")
    readonly property ReceiveScreenState rx: app.receive
    objectName: "modal-conn-code"
    shown: rx.codeModalOpen
    cardWidth: 360
    gap: 12
    onDismissed: rx.closeCodeModal()

    ModalTitle {
        Layout.alignment: Qt.AlignHCenter
        size: 17
        text: modal.title
    }
    BodyCopy {
        Layout.fillWidth: true
        size: 12
        color: Brand.textMuted
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: modal.app.t("modalConnCodeHint")
    }
    BodyCopy {
        objectName: "code-error"
        visible: modal.rx.codeError !== ""
        Layout.fillWidth: true
        size: 12.5
        color: "#D70015"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: modal.rx.codeError
    }
    QRCode {
        objectName: "code-qr"
        visible: modal.rx.codeError === "" && modal.rx.qrModules.length > 0
        Layout.alignment: Qt.AlignHCenter
        size: 184
        modules: modal.rx.qrModules
        accessibleName: modal.title
    }
    Rectangle {
        visible: modal.rx.codeError === "" && modal.rx.pinDisplay !== ""
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: pin.implicitWidth + 44
        implicitHeight: pin.implicitHeight + 16
        radius: 12
        color: Brand.alpha(Brand.accent, 26)
        border.width: 1
        border.color: Brand.alpha(Brand.accent, 71)
        DisplayTitle {
            id: pin
            objectName: "code-pin"
            anchors.centerIn: parent
            size: 28
            color: Brand.accent
            text: modal.rx.pinDisplay
            wrapMode: Text.NoWrap
            LayoutMirroring.enabled: false
            // Read digit by digit, group by group, not as two numbers.
            Accessible.role: Accessible.StaticText
            Accessible.name: Kit.spokenDigits(text)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "btn-refresh-code"
            text: modal.app.t("btnRefresh")
            onClicked: modal.rx.openConnectionCodeModal()
        }
        ActionButton {
            objectName: "btn-close-code"
            text: modal.app.t("btnClose")
            onClicked: modal.rx.closeCodeModal()
        }
        ActionButton {
            objectName: "btn-copy-code"
            visible: modal.rx.codeError === "" && modal.rx.pinDisplay !== ""
            primary: true
            text: modal.app.t("btnCopyCode")
            onClicked: modal.rx.copyCode()
        }
        Item { Layout.fillWidth: true }
    }
}
