// Where the window's announcements reach a screen reader without moving its focus: a notification
// named after the latest message, shown anew for each one. Qt 6.4 has no announcement call; over
// AT-SPI a notification that becomes showing, with its name, is what a screen reader speaks. It
// draws nothing.
import QtQuick
import Kestrava.UiKit

Item {
    id: region
    objectName: "live-region"
    width: 1
    height: 1
    visible: false
    // Set before the region shows, so that the showing carries the new message.
    property string message
    Accessible.role: Accessible.Notification
    Accessible.name: message

    Connections {
        target: Announcer
        function onAnnounced() {
            region.message = Announcer.text
            region.visible = false
            region.visible = true
            hideTimer.restart()
        }
    }
    Timer { id: hideTimer; interval: 8000; onTriggered: region.visible = false }
}
