// The explanation of one setting: its title and its text in paragraphs.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.settings.settingInfoTitle
    objectName: "modal-setting-info"
    shown: app.settings.settingInfoOpen
    cardWidth: 400
    gap: 12
    onDismissed: app.settings.closeSettingInfo()

    ModalTitle {
        Layout.fillWidth: true
        text: modal.title
        size: 16.5
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Repeater {
        model: modal.app.settings.settingInfoParagraphs
        delegate: BodyCopy {
            required property string modelData
            required property int index
            objectName: "setting-info-paragraph-" + index
            Layout.fillWidth: true
            text: modelData
            size: 13
            color: Brand.textMuted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        HistoryActionButton {
            objectName: "btn-close-setting-info"
            primary: true
            label: modal.app.t("btnGotIt")
            textSize: 13
            padding: 8
            leftPadding: 16
            rightPadding: 16
            onClicked: modal.app.settings.closeSettingInfo()
        }
    }
}
