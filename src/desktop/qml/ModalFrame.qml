// The frame every modal of the main window shares: a raised card centred over the dimmed window,
// shown while its flag is true. Escape or a click outside dismisses it: `dismissed` is where the
// owner clears the flag, as the modal's own Close button does.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

Popup {
    id: frame
    // The modal's flag in the app record.
    property bool shown: false
    property real cardWidth: 380
    property real gap: 12
    // The modal's title: what a screen reader calls the dialog.
    property string title
    default property alias content: card.content
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    // It takes the keyboard focus while open (Escape then reaches it before the window's own
    // Escape shortcut) and gives it back to the control that had it.
    focus: true
    property Item opener: null
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Item {}
    // Brand's colour functions notify nothing: reading the theme in the binding makes it follow a change.
    Overlay.modal: Rectangle { color: { Brand.dark; return Brand.shadow(70, 130) } }
    contentItem: FloatingCard {
        id: card
        cardWidth: frame.cardWidth
        gap: frame.gap
    }

    // The dialog a screen reader meets is the popup's own item, which Qt 6.4 leaves unnamed.
    readonly property Item dialogItem: card.parent
    function nameDialog() {
        if (!dialogItem) return
        dialogItem.Accessible.role = Accessible.Dialog
        dialogItem.Accessible.name = title
    }
    onDialogItemChanged: nameDialog()
    onTitleChanged: nameDialog()

    onAboutToShow: opener = parent ? parent.Window.activeFocusItem : null
    onOpened: if (!dialogItem.activeFocus && !card.activeFocus) forceActiveFocus()
    onClosed: {
        if (opener) opener.forceActiveFocus(Qt.TabFocusReason)
        opener = null
        if (shown) dismissed()
    }

    onShownChanged: shown ? open() : close()
    Component.onCompleted: { nameDialog(); if (shown) open() }
}
