// The main window: title, sizes, the theme's background, the keyboard shortcuts and the root view,
// rebuilt whole when the language changes.
import QtQuick
import QtQuick.Window
import QtQuick.Dialogs
import Kestrava.UiKit
import Kestrava.Desktop

Window {
    id: win
    required property DesktopApp app
    required property DesktopShell shell

    objectName: "main-window"
    title: "Kestrava"
    width: 920
    height: 640
    minimumWidth: 720
    minimumHeight: 500
    color: Brand.background

    onClosing: function(close) {
        close.accepted = shell.closeRequested()
        if (close.accepted) Qt.callLater(shell.windowClosed)
    }

    // The whole tree is keyed by the language: a new language builds everything anew.
    Loader {
        id: rootLoader
        anchors.fill: parent
        property string lang: win.app.language
        onLangChanged: { active = false; active = true }
        sourceComponent: RootView { app: win.app }
    }

    // A screen that rebuilds the focused control gives the focus to its successor.
    FocusKeeper { window: win }

    Shortcut { sequences: ["Ctrl+1"]; onActivated: win.app.shortcut("1") }
    Shortcut { sequences: ["Ctrl+2"]; onActivated: win.app.shortcut("2") }
    Shortcut { sequences: ["Ctrl+3"]; onActivated: win.app.shortcut("3") }
    Shortcut { sequences: ["Ctrl+4"]; onActivated: win.app.shortcut("4") }
    Shortcut { sequences: ["Ctrl+,"]; onActivated: win.app.shortcut("comma") }
    Shortcut { sequences: ["Ctrl+O"]; onActivated: win.app.shortcut("open") }
    Shortcut { sequences: ["Ctrl+R"]; onActivated: win.app.shortcut("refresh") }
    Shortcut { sequences: ["Ctrl+F"]; onActivated: win.app.shortcut("find") }
    Shortcut { sequences: ["Escape"]; onActivated: win.app.shortcut("escape") }

    FileDialog {
        id: filesDialog
        title: win.app.t("btnChooseFiles")
        fileMode: FileDialog.OpenFiles
        onAccepted: win.app.addLocalUrls(selectedFiles)
    }
    FolderDialog {
        id: folderDialog
        title: win.app.t("btnChooseFolder")
        onAccepted: win.app.addLocalUrls([selectedFolder])
    }
    Connections {
        target: win.app
        function onFilesDialogRequested(folder) {
            if (folder) folderDialog.open(); else filesDialog.open()
        }
    }
}
