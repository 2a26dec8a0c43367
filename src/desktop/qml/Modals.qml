// The modals of the main window, in the order they stack when more than one is open: network
// info, connection code, send text, use code, select content first, setting info, empty trash,
// delete choice. Each is a ModalFrame bound to its flag.
import QtQuick
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: modals
    required property DesktopApp app
    anchors.fill: parent
    SendTextModal { app: modals.app }
    UseCodeModal { app: modals.app }
    SelectFirstModal { app: modals.app }
}
