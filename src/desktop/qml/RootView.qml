// The root view: sidebar with the four tabs and their badges, the divider, the active tab's
// content area, and the toast.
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

        // The screens of the tabs arrive with their own work; until then a tab's area is empty.
        Rectangle {
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            color: Brand.background
            Item {
                objectName: "content-receive"
                anchors.fill: parent
                visible: root.app.activeTab === "receive"
            }
            Item {
                objectName: "content-history"
                anchors.fill: parent
                visible: root.app.activeTab === "history"
            }
            ScrollView {
                objectName: "content-scroll"
                anchors.fill: parent
                visible: root.app.activeTab === "send" || root.app.activeTab === "settings"
                topPadding: 28
                bottomPadding: 28
                leftPadding: 32
                rightPadding: 32
                ColumnLayout {
                    objectName: "content-" + root.app.activeTab
                    width: parent ? parent.width : 0
                    spacing: 18
                }
            }
        }
    }

    Toast { app: root.app }
}
