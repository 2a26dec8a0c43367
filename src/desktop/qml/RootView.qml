// The root view: sidebar with the four tabs and their badges, the divider, the active tab's
// content area, the modals and the toast.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: root
    required property DesktopApp app
    objectName: "root-" + app.language
    LayoutMirroring.enabled: app.rightToLeft
    LayoutMirroring.childrenInherit: true

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "sidebar"
            Layout.preferredWidth: 196
            Layout.fillHeight: true
            color: Brand.panelTint
            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 18
                anchors.bottomMargin: 18
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6
                Repeater {
                    model: [
                        { name: "receive", icon: "download", label: "navReceive" },
                        { name: "send", icon: Brand.sendIcon(), label: "navSend" },
                        { name: "history", icon: "clock", label: "navHistory" },
                        { name: "settings", icon: "settings", label: "navSettings" }
                    ]
                    delegate: SidebarItem {
                        name: modelData.name
                        iconName: modelData.icon
                        label: root.app.t(modelData.label)
                        activeTab: root.app.activeTab
                        badge: modelData.name === "receive" ? root.app.pendingOffers : 0
                        onActivate: function(n) { root.app.selectTab(n) }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        Rectangle {
            objectName: "sidebar-divider"
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Brand.border
        }

        // Each tab's screen; only the active one is shown.
        Rectangle {
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            color: Brand.background
            ReceiveScreen {
                app: root.app
                anchors.fill: parent
                visible: root.app.activeTab === "receive"
            }
            SendScreen {
                app: root.app
                anchors.fill: parent
                visible: root.app.activeTab === "send"
            }
            HistoryScreen {
                app: root.app
                anchors.fill: parent
                visible: root.app.activeTab === "history"
            }
            SettingsScreen {
                app: root.app
                anchors.fill: parent
                visible: root.app.activeTab === "settings"
            }
        }
    }

    Modals { app: root.app }
    Toast { app: root.app }
    LiveRegion {}
}
