// Every kit component once, for the screenshot script to compare with the layout they follow.
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kestrava.UiKit

Window {
    width: 1040
    height: 960
    color: Brand.background
    LayoutMirroring.enabled: Brand.rightToLeft
    LayoutMirroring.childrenInherit: true
    GridLayout {
        anchors.fill: parent
        anchors.margins: 24
        columns: 2
        columnSpacing: 24
        rowSpacing: 18
        RadarEmblem { iconName: "radio"; live: true }
        RadarStage {
            iconName: "radio"
            live: true
            peers: [
                { ID: "a", Name: "Pixel 8", Sub: "", Icon: "smartphone" },
                { ID: "b", Name: "Work laptop with a long name", Sub: "", Icon: "laptop" },
                { ID: "c", Name: "iPad", Sub: "", Icon: "smartphone" }
            ]
        }
        RowLayout {
            spacing: 8
            RadarEmblem { iconName: "radio"; live: false }
            QRCode { size: 150; modules: Kit.qrModules("KESTRAVA-DEMO-1234") }
        }
        ColumnLayout {
            spacing: 10
            RowLayout {
                spacing: 6
                Repeater {
                    model: ["Neutral", "Accent", "Mint", "Done", "Waiting", "Failed"]
                    StatusPill { text: modelData; tone: index }
                }
            }
            RowLayout {
                spacing: 10
                KindIconBadge { kind: "file" }
                KindIconBadge { kind: "folder" }
                KindIconBadge { kind: "text" }
                Segmented { labels: ["System", "Light", "Dark"]; currentIndex: 1 }
            }
            DisplayTitle { text: "Display title"; size: 24 }
            ModalTitle { text: "Modal title"; size: 17 }
            BodyCopy { text: "Body copy: " + Kit.formatBytes(1536) + ", " + Kit.formatBytes(1048576); size: 13 }
            CaptionText { text: "CAPTION TEXT"; size: 11; color: Brand.textMuted }
        }
        Card {
            Layout.preferredWidth: 460
            SectionHeader { title: "Section header"; StatusPill { text: "2"; tone: 1 } }
            SettingRow { title: "Setting row"; subtitle: "A subtitle that explains the setting in a sentence." }
        }
        FloatingCard {
            cardWidth: 380
            ModalTitle { text: "Floating card"; size: 16 }
            BodyCopy { text: "Raised above the window."; size: 13; color: Brand.textMuted }
        }
        EmptyState {
            Layout.preferredWidth: 460
            title: "Nothing here yet"
            subtitle: "Transfers you send or receive appear here."
            buttonLabel: "Send files"
            hasAction: true
        }
        DropZone {
            Layout.preferredWidth: 460
            title: "Drop files or text here"
            hint: "or choose them with the buttons below"
        }
        Flow {
            Layout.preferredWidth: 460
            spacing: 8
            Repeater {
                model: ["download", "send", "send-mirrored", "clock", "settings", "radio", "info", "key",
                        "file", "folder", "message-square", "upload", "smartphone", "laptop", "search",
                        "trash-2", "rotate-ccw", "folder-open", "chevron-down", "chevron-up", "x",
                        "check-circle", "alert-circle", "star", "star-filled"]
                KitIcon { name: modelData; size: 22; color: Brand.accent }
            }
        }
        Rectangle {
            Layout.preferredWidth: 196
            Layout.preferredHeight: 120
            color: Brand.panelTint
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                SidebarItem { name: "receive"; activeTab: "receive"; iconName: "download"; label: "Receive"; badge: 3 }
                SidebarItem { name: "send"; activeTab: "receive"; iconName: Brand.sendIcon(); label: "Send" }
            }
        }
    }
}
