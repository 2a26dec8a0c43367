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

    NetworkInfoModal { app: modals.app }
    ConnectionCodeModal { app: modals.app }
    SettingInfoModal { app: modals.app }
    EmptyTrashModal { app: modals.app }
    DeleteChoiceModal { app: modals.app }
    SendTextModal { app: modals.app }
    UseCodeModal { app: modals.app }
    SelectFirstModal { app: modals.app }
}
