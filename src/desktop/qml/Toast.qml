// One toast at a time at the bottom of the window; a newer one replaces it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: toast
    required property DesktopApp app
    property bool shown: false
    objectName: "toast"
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 48, row.implicitWidth + 32)
    height: row.implicitHeight + 20
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 160 } }

    Connections {
        target: toast.app
        function onToastChanged() {
            toast.shown = toast.app.toastText !== ""
            if (toast.shown) {
                hideTimer.restart()
                Announcer.announce(toast.app.toastText)
            }
        }
    }
    Timer { id: hideTimer; interval: 4000; onTriggered: toast.shown = false }

    // Brand's colour functions notify nothing: reading the theme in the binding makes it follow a change.
    KitShadow { anchors.fill: parent; radius: 12; offsetY: 6; blur: 20; spread: -4; color: { Brand.dark; return Brand.shadow(28, 115) } }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Brand.dark ? Brand.surfacePressed : "#142038"
    }
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 14
        Text {
            objectName: "toast-text"
            text: toast.app.toastText
            color: "#ffffff"
            font.pointSize: (13) * 0.75
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            Accessible.ignored: !toast.shown
        }
        Button {
            objectName: "toast-action"
            visible: toast.app.toastActionLabel !== ""
            text: toast.app.toastActionLabel
            flat: true
            Accessible.name: text
            Accessible.ignored: !toast.shown || !visible
            Accessible.onPressAction: clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: { toast.app.toastActionTriggered(); toast.shown = false }
            FocusRing { shown: parent.visualFocus; radius: 8 }
        }
    }
}
