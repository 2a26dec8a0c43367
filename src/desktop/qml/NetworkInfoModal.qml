// Network info: this device's name, LAN address, receiving port and save folder.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalNetworkInfoTitle")
    readonly property ReceiveScreenState rx: app.receive
    objectName: "modal-network-info"
    shown: rx.infoModalOpen
    cardWidth: 380
    gap: 12
    onDismissed: rx.closeInfoModal()

    ModalTitle {
        text: modal.title
        size: 17
    }
    SettingRow {
        objectName: "info-device-name"
        title: modal.app.t("settingDeviceName")
        subtitle: modal.rx.deviceName
    }
    SettingRow {
        objectName: "info-ip-address"
        title: modal.app.t("settingIPAddress")
        subtitle: modal.rx.lanAddress
    }
    SettingRow {
        objectName: "info-port"
        title: modal.app.t("settingPort")
        subtitle: modal.rx.port
    }
    SettingRow {
        objectName: "info-save-folder"
        title: modal.app.t("settingSaveFolder")
        subtitle: modal.rx.receiveDirName
        ActionButton {
            objectName: "modal-open-dir"
            text: modal.app.t("btnOpen")
            padV: 5
            padH: 12
            onClicked: modal.app.openFolder(modal.rx.receiveDir)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "btn-close-info"
            primary: true
            text: modal.app.t("btnDone")
            onClicked: modal.rx.closeInfoModal()
        }
    }
}
