// The content of the "receive" tab.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    objectName: "content-receive"
}
