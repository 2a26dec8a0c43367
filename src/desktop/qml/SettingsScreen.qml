// The content of the "settings" tab.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    objectName: "content-settings"
}
