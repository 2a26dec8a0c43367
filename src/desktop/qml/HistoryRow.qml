// One history record: kind badge, title with the batch toggle, size · direction · date with its
// pill, the error line, the row's actions, the expandable item list and the context menus.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Rectangle {
    id: row
    required property DesktopApp app
    required property string recordId
    required property string title
    required property string kind
    required property string detail
    required property string pillText
    required property int pillTone
    required property string errorText
    required property bool hasFiles
    required property string rowPath
    required property bool active
    required property bool resumable
    required property bool multi
    required property bool expanded
    required property bool selected
    required property int itemCount
    required property var items
    required property int index
    readonly property HistoryController hist: app.history
    readonly property bool inTrash: hist.viewIdx === 1
    // Kept out of sight for reuse: its elements' keys name no record meanwhile, so that nothing
    // finds them as the elements of a row in the list.
    property bool pooled: false
    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false
    readonly property string key: pooled ? "pooled" : recordId

    objectName: "hist-row-" + key
    implicitHeight: column.implicitHeight + 24
    radius: 13
    color: selected ? Brand.alpha(Brand.accent, 20) : cardMouse.containsMouse ? Brand.alpha(Brand.text, 6) : Brand.surface
    border.width: selected || Brand.highContrast ? 1.5 : 1
    border.color: selected ? Brand.accent : Brand.border
    scale: cardMouse.pressed ? 0.992 : 1
    Behavior on scale { NumberAnimation { duration: 90 } }
    // The whole row as one line for a reader: item, peer and date line, state, error.
    Accessible.role: Accessible.ListItem
    Accessible.name: Kit.spokenLine([title, detail, pillText, errorText])
    Accessible.selected: selected

    // A Tab stop of its own; up and down move between rows, Space selects, Enter opens, Delete
    // moves the row to the trash (or deletes it for good there).
    activeFocusOnTab: true
    Keys.onPressed: function(event) {
        const view = ListView.view
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            const next = Kit.arrowStep(index, view.count, event.key, false, false)
            event.accepted = true
            if (next === index || next < 0) return
            view.currentIndex = next
            view.positionViewAtIndex(next, ListView.Contain)
            if (view.currentItem) view.currentItem.forceActiveFocus(Qt.TabFocusReason)
        } else if (event.key === Qt.Key_Space) {
            event.accepted = true
            row.hist.select(row.recordId)
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            if (row.rowPath !== "") row.hist.openRow(row.recordId)
        } else if (event.key === Qt.Key_Delete) {
            event.accepted = true
            if (row.inTrash) row.hist.deletePermanently(row.recordId)
            else if (!row.active) row.hist.requestDelete(row.recordId)
        }
    }
    // Inside the row: the list clips what lies beyond its edges.
    FocusRing { shown: row.activeFocus; radius: 12; anchors.margins: 1 }

    // Below every inner control: a click there never reaches the card.
    MouseArea {
        id: cardMouse
        objectName: "row-press"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton) rowMenu.createObject(row).popup()
            else row.hist.select(row.recordId)
        }
        onDoubleClicked: function(mouse) {
            if (mouse.button === Qt.LeftButton && row.rowPath !== "") row.hist.openRow(row.recordId)
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            KindIconBadge { kind: row.kind; boxSize: 38; iconSize: 18; Layout.alignment: Qt.AlignTop }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        // Its own width while there is room; it shrinks (elided) only when there is not.
                        Layout.preferredWidth: implicitWidth
                        Layout.minimumWidth: 0
                        text: row.title
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        font.pointSize: (13.5) * 0.75
                        font.bold: true
                        color: Brand.text
                    }
                    AbstractButton {
                        id: toggle
                        objectName: "toggle-batch-" + row.key
                        visible: row.multi
                        padding: 2
                        leftPadding: 8
                        rightPadding: 8
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        text: row.expanded ? row.app.t("historyCollapseItems")
                                           : row.app.t("historyExpandItems", { count: row.itemCount })
                        Accessible.name: text
                        Accessible.onPressAction: toggle.clicked()
                        Keys.onReturnPressed: toggle.clicked()
                        Keys.onEnterPressed: toggle.clicked()
                        onClicked: row.hist.toggleExpanded(row.recordId)
                        contentItem: RowLayout {
                            spacing: 4
                            Text {
                                id: toggleText
                                text: toggle.text
                                font.pointSize: (11) * 0.75
                                font.bold: true
                                color: Brand.accent
                            }
                            KitIcon { name: row.expanded ? "chevron-up" : "chevron-down"; size: 12; color: Brand.accent }
                        }
                        background: Rectangle {
                            radius: 999
                            color: Brand.alpha(Brand.accent, toggle.hovered ? 36 : 22)
                            FocusRing { shown: toggle.visualFocus; radius: 999 }
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    // The detail takes its one-line width and wraps only past the row's; its
                    // own implicit width would follow the wrapping and loop.
                    TextMetrics { id: detailMetrics; font: detailText.font; text: detailText.text }
                    Text {
                        id: detailText
                        objectName: "hist-detail-" + row.key
                        text: row.detail
                        width: Math.min(Math.ceil(detailMetrics.advanceWidth), parent.width)
                        wrapMode: Text.Wrap
                        font.pointSize: (12) * 0.75
                        color: Brand.textMuted
                    }
                    StatusPill {
                        objectName: "hist-pill-" + row.key
                        text: row.pillText
                        tone: row.pillTone
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.errorText !== ""
                    text: row.errorText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    font.pointSize: (11.5) * 0.75
                    color: Qt.rgba(215 / 255, 0, 21 / 255, 1)
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 6
                // An interrupted send goes on from where its receiver kept the bytes; one send
                // runs at a time, and while one does the button tells a reader which.
                HistoryActionButton {
                    objectName: "resume-" + row.key
                    visible: row.resumable
                    enabled: !row.app.send.sending
                    iconName: Brand.sendIcon()
                    label: row.app.t("btnResumeSend")
                    Accessible.description: enabled ? "" : row.app.send.busyText
                    onClicked: row.app.resumeSend(row.recordId)
                }
                HistoryActionButton {
                    objectName: "reveal-" + row.key
                    visible: row.hasFiles
                    enabled: row.rowPath !== ""
                    iconName: "folder-open"
                    tone: row.rowPath !== "" ? Brand.accent : Brand.textMuted
                    accessibleLabel: row.app.t("btnShowInFolder")
                    ToolTip.visible: hovered
                    ToolTip.text: accessibleLabel
                    onClicked: row.hist.reveal(row.recordId)
                }
                HistoryActionButton {
                    objectName: "restore-" + row.key
                    visible: row.inTrash
                    iconName: "rotate-ccw"
                    label: row.app.t("historyBtnRestore")
                    onClicked: row.hist.restore(row.recordId)
                }
                HistoryActionButton {
                    objectName: "delperm-" + row.key
                    visible: row.inTrash
                    iconName: "trash-2"
                    tone: Brand.danger
                    accessibleLabel: row.app.t("historyBtnDeletePerm")
                    ToolTip.visible: hovered
                    ToolTip.text: accessibleLabel
                    onClicked: row.hist.deletePermanently(row.recordId)
                }
                HistoryActionButton {
                    objectName: "trash-" + row.key
                    visible: !row.inTrash && !row.active
                    iconName: "trash-2"
                    tone: Brand.textMuted
                    accessibleLabel: row.app.t("historyBtnMoveToTrash")
                    ToolTip.visible: hovered
                    ToolTip.text: accessibleLabel
                    onClicked: row.hist.requestDelete(row.recordId)
                }
            }
        }

        Rectangle {
            objectName: "sublist-" + row.key
            visible: row.expanded
            Layout.fillWidth: true
            Layout.bottomMargin: 0
            implicitHeight: sublist.implicitHeight + 16
            radius: 10
            color: Brand.panelTint
            border.width: 1
            border.color: Brand.border
            ColumnLayout {
                id: sublist
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 4
                Repeater {
                    model: row.expanded ? row.items : []
                    delegate: Rectangle {
                        id: itemRow
                        required property var modelData
                        objectName: "sub-" + row.key + "-" + modelData.index + "-" + modelData.transferId
                        Layout.fillWidth: true
                        implicitHeight: itemLine.implicitHeight + 12
                        radius: 7
                        color: modelData.selected ? Brand.alpha(Brand.accent, 31) : "transparent"
                        Accessible.role: Accessible.ListItem
                        Accessible.name: Kit.spokenLine([modelData.name, modelData.sizeText])
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: function(mouse) {
                                if (mouse.button === Qt.RightButton) {
                                    if (itemRow.modelData.savedPath !== "") itemMenu.createObject(itemRow).popup()
                                } else {
                                    row.hist.selectItem(row.recordId, itemRow.modelData.transferId)
                                }
                            }
                            onDoubleClicked: function(mouse) {
                                if (mouse.button === Qt.LeftButton && itemRow.modelData.savedPath !== "")
                                    row.hist.openItem(row.recordId, itemRow.modelData.transferId, itemRow.modelData.savedPath)
                            }
                        }
                        RowLayout {
                            id: itemLine
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            anchors.topMargin: 6
                            anchors.bottomMargin: 6
                            spacing: 8
                            KitIcon {
                                name: itemRow.modelData.kind === "text" ? "message-square"
                                    : itemRow.modelData.kind === "folder" ? "folder" : "file"
                                size: 14
                                color: Brand.textMuted
                            }
                            Text {
                                Layout.fillWidth: true
                                text: itemRow.modelData.name
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                font.pointSize: (12.5) * 0.75
                                color: Brand.text
                            }
                            Text {
                                text: itemRow.modelData.sizeText
                                font.pointSize: (11.5) * 0.75
                                color: Brand.textMuted
                            }
                            HistoryActionButton {
                                objectName: "sub-reveal-" + row.key + "-" + itemRow.modelData.index
                                visible: itemRow.modelData.savedPath !== ""
                                iconName: "folder-open"
                                padding: 3
                                accessibleLabel: row.app.t("btnShowInFolder")
                                onClicked: row.hist.revealItem(row.recordId, itemRow.modelData.transferId, itemRow.modelData.savedPath)
                            }
                        }
                        // Menus are made when asked for: a row is built often, its menu rarely.
                        Component {
                            id: itemMenu
                            Menu {
                                onClosed: destroy()
                                MenuItem {
                                    text: row.app.t("btnShowInFolder")
                                    onTriggered: row.hist.revealItem(row.recordId, itemRow.modelData.transferId, itemRow.modelData.savedPath)
                                }
                                MenuItem {
                                    text: row.app.t("btnOpen")
                                    onTriggered: row.hist.openItem(row.recordId, itemRow.modelData.transferId, itemRow.modelData.savedPath)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: rowMenu
        Menu {
            objectName: "hist-menu-" + row.key
            onClosed: destroy()
            MenuItem {
                visible: row.hasFiles
                height: visible ? implicitHeight : 0
                enabled: row.rowPath !== ""
                text: row.app.t("btnShowInFolder")
                onTriggered: row.hist.reveal(row.recordId)
            }
            MenuItem {
                visible: row.hasFiles
                height: visible ? implicitHeight : 0
                enabled: row.rowPath !== ""
                text: row.app.t("btnOpen")
                onTriggered: row.hist.openRow(row.recordId)
            }
            MenuItem {
                visible: row.resumable
                height: visible ? implicitHeight : 0
                enabled: !row.app.send.sending
                text: row.app.t("btnResumeSend")
                onTriggered: row.app.resumeSend(row.recordId)
            }
            MenuSeparator { visible: row.hasFiles; height: visible ? implicitHeight : 0 }
            MenuItem {
                visible: row.inTrash
                height: visible ? implicitHeight : 0
                text: row.app.t("historyBtnRestore")
                onTriggered: row.hist.restore(row.recordId)
            }
            MenuItem {
                visible: row.inTrash
                height: visible ? implicitHeight : 0
                text: row.app.t("historyBtnDeletePerm")
                palette.windowText: Brand.danger
                onTriggered: row.hist.deletePermanently(row.recordId)
            }
            MenuItem {
                visible: !row.inTrash && !row.active
                height: visible ? implicitHeight : 0
                text: row.app.t("historyBtnMoveToTrash")
                onTriggered: row.hist.requestDelete(row.recordId)
            }
        }
    }
}
