// A navigation button of the sidebar: icon, label and an optional count badge.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

AbstractButton {
    id: item
    property string name
    property string activeTab
    property string iconName
    property string label
    property int badge: 0
    readonly property bool active: name === activeTab
    signal activate(string name)

    objectName: "snav-" + name
    Layout.fillWidth: true
    implicitHeight: Math.max(row.implicitHeight, 20) + 18
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    text: label
    // A button that reports the active tab as checked, as a tab list would.
    Accessible.name: badge > 0 ? label + " (" + badge + ")" : label
    Accessible.checkable: true
    Accessible.checked: active
    Accessible.onPressAction: item.clicked()
    Keys.onReturnPressed: item.clicked()
    Keys.onEnterPressed: item.clicked()
    onClicked: activate(name)

    readonly property color contentColour: active ? Brand.accent : hovered ? Brand.text : Brand.textMuted
    scale: pressed ? 0.98 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    background: Rectangle {
        radius: 10
        color: item.active ? Brand.selectionTint : item.hovered ? Brand.alpha(Brand.accent, 15) : "transparent"
        border.width: item.active && Brand.highContrast ? 1 : 0
        border.color: Brand.accent
        Behavior on color { ColorAnimation { duration: 120 } }
        FocusRing { shown: item.visualFocus; radius: 13 }
    }
    // The control places its content within the paddings (mirrored with the layout); anchoring
    // the content as well fought that placement in right-to-left layouts.
    leftPadding: 12
    rightPadding: 12
    topPadding: 9
    bottomPadding: 9
    contentItem: RowLayout {
        id: row
        spacing: 10
        KitIcon { name: item.iconName; color: item.contentColour; size: 16.5 }
        Text {
            Layout.fillWidth: true
            text: item.label
            color: item.contentColour
            font.pointSize: (13.5) * 0.75
            font.bold: item.active
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            objectName: "snav-badge-" + item.name
            visible: item.badge > 0
            radius: 999
            color: Brand.accent
            implicitWidth: Math.max(badgeText.implicitWidth + 14, implicitHeight)
            implicitHeight: badgeText.implicitHeight + 2
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: item.badge
                color: "#ffffff"
                font.pointSize: (11) * 0.75
                font.bold: true
                wrapMode: Text.NoWrap
            }
        }
    }
}
