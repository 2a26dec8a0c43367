// Deleting a record whose received files are still there: the record only, or the files too
// (into the trash, with a toast that can restore them), or nothing.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: texts[0]
    readonly property var texts: app.history.deleteChoiceTexts
    objectName: "modal-delete-choice"
    shown: app.history.deleteChoiceOpen
    cardWidth: 340
    gap: 12
    onDismissed: app.history.closeDeleteChoice()

    ModalTitle {
        objectName: "delete-choice-title"
        Layout.fillWidth: true
        text: modal.title
        size: 16.5
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    BodyCopy {
        objectName: "delete-choice-question"
        Layout.fillWidth: true
        text: modal.texts[1]
        size: 13
        color: Brand.textMuted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        spacing: 7
        HistoryActionButton {
            objectName: "btn-delchoice-record-only"
            Layout.fillWidth: true
            label: modal.texts[2]
            tone: Brand.text
            textSize: 13
            padding: 8
            leftPadding: 14
            rightPadding: 14
            background: Rectangle { radius: 8; color: parent.hovered ? Brand.surfaceHover : Brand.panelTint; border.width: 1; border.color: Brand.border }
            onClicked: modal.app.history.deleteRecordOnly()
        }
        HistoryActionButton {
            objectName: "btn-delchoice-with-file"
            Layout.fillWidth: true
            primary: true
            label: modal.texts[3]
            textSize: 13
            padding: 8
            leftPadding: 14
            rightPadding: 14
            onClicked: modal.app.history.deleteWithFile()
        }
        HistoryActionButton {
            objectName: "btn-delchoice-cancel"
            Layout.fillWidth: true
            label: modal.app.t("btnCancel")
            tone: Brand.textMuted
            textSize: 13
            padding: 7
            leftPadding: 14
            rightPadding: 14
            onClicked: modal.app.history.closeDeleteChoice()
        }
    }
}
