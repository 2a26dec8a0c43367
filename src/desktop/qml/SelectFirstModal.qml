// Select Content First: Send was pressed with nothing queued; names the device when one was
// chosen.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalSelectFirstTitle")
    shown: app.send.selectFirstOpen
    cardWidth: 380
    gap: 12
    onDismissed: app.send.selectFirstOpen = false

    ModalTitle { Layout.fillWidth: true; text: modal.title; size: 17 }
    BodyCopy {
        objectName: "select-first-body"
        Layout.fillWidth: true
        text: modal.app.send.selectFirstTarget !== ""
              ? modal.app.t("modalSelectFirstTarget", { "target": modal.app.send.selectFirstTarget })
              : modal.app.t("modalSelectFirstBody")
        size: 13
        color: Brand.textMuted
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "btn-close-select-first"
            primary: true
            text: modal.app.t("btnGotIt")
            padV: 7; padH: 14; corner: 9; textSize: 13
            onClicked: modal.app.send.selectFirstOpen = false
        }
    }
}
