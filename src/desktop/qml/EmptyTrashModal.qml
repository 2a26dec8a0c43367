// Asks before the trash is emptied for good.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalEmptyTrashTitle")
    objectName: "modal-empty-trash"
    shown: app.history.confirmEmptyTrashOpen
    cardWidth: 340
    gap: 12
    onDismissed: app.history.closeEmptyTrash()

    ModalTitle {
        Layout.fillWidth: true
        text: modal.title
        size: 16.5
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    BodyCopy {
        objectName: "empty-trash-body"
        Layout.fillWidth: true
        text: modal.app.history.emptyTrashBody
        size: 13
        color: Brand.textMuted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        HistoryActionButton {
            objectName: "btn-cancel-empty-trash"
            label: modal.app.t("btnCancel")
            tone: Brand.text
            textSize: 13
            padding: 8
            leftPadding: 14
            rightPadding: 14
            onClicked: modal.app.history.closeEmptyTrash()
        }
        HistoryActionButton {
            objectName: "btn-confirm-empty-trash"
            primary: true
            label: modal.app.t("historyBtnEmptyTrash")
            textSize: 13
            padding: 8
            leftPadding: 14
            rightPadding: 14
            onClicked: modal.app.history.confirmEmptyTrash()
        }
    }
}
