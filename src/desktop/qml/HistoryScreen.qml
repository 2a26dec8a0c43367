// The content of the "history" tab.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    objectName: "content-history"
}
