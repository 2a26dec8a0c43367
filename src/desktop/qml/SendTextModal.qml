// Send Text: a text typed or pasted here joins the send queue.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

ModalFrame {
    id: modal
    required property DesktopApp app
    title: app.t("modalSendTextTitle")
    shown: app.send.textModalOpen
    cardWidth: 400
    gap: 12
    onDismissed: app.send.textModalOpen = false
    onOpened: area.forceActiveFocus()

    ModalTitle { Layout.fillWidth: true; text: modal.title; size: 17 }
    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: 130
        TextArea {
            id: area
            objectName: "textarea-draft"
            text: modal.app.send.textDraftInput
            placeholderText: modal.app.t("placeholderSendText")
            wrapMode: TextArea.Wrap
            color: Brand.text
            placeholderTextColor: Brand.textMuted
            Accessible.name: modal.app.t("modalSendTextTitle")
            // Tab moves on to the buttons, as everywhere else; it types no tab character.
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            onTextChanged: if (text !== modal.app.send.textDraftInput) modal.app.send.textDraftInput = text
            background: Rectangle {
                radius: 10
                color: Brand.panelTint
                border.width: area.activeFocus ? 1.5 : 1
                border.color: area.activeFocus ? Brand.focus : Brand.border
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            objectName: "btn-cancel-text"
            text: modal.app.t("btnCancel")
            padV: 7; padH: 14; corner: 9; textSize: 13
            onClicked: modal.app.send.textModalOpen = false
        }
        ActionButton {
            objectName: "btn-confirm-text"
            primary: true
            text: modal.app.t("btnAddToQueue")
            padV: 7; padH: 14; corner: 9; textSize: 13
            onClicked: modal.app.send.confirmText()
        }
    }
}
