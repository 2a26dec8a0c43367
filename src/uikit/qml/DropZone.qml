// The drop target for files and text; files win when a drop carries both.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

Item {
    id: zone
    property string iconName: "upload"
    property string title
    property string hint
    readonly property bool hovering: area.containsDrag
    signal dropped(var paths, string text)
    implicitWidth: column.implicitWidth + 36
    implicitHeight: column.implicitHeight + 44
    scale: hovering ? 1.015 : 1
    Behavior on scale { NumberAnimation { duration: 140 } }

    // A dashed rounded border, which a Rectangle cannot draw.
    Canvas {
        id: frame
        anchors.fill: parent
        property color stroke: zone.hovering ? Brand.accent : Brand.alpha(Brand.accent, 61)
        property real strokeWidth: zone.hovering ? 1.8 : 1.5
        property color fill: zone.hovering ? Brand.selectionTint : Brand.panelTint
        onStrokeChanged: requestPaint()
        onFillChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = strokeWidth, r = 13
            ctx.beginPath()
            ctx.roundedRect(w / 2, w / 2, width - w, height - w, r, r)
            ctx.fillStyle = fill
            ctx.fill()
            ctx.setLineDash(zone.hovering ? [] : [4, 3])
            ctx.lineWidth = w
            ctx.strokeStyle = stroke
            ctx.stroke()
        }
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 22
        anchors.bottomMargin: 22
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 5
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 2
            width: 38; height: 38; radius: 11
            color: Brand.selectionTint
            KitIcon { anchors.centerIn: parent; name: zone.iconName; size: 19; color: Brand.accent }
        }
        LabelText { Layout.alignment: Qt.AlignHCenter; text: zone.title; font.pointSize: (13.5) * 0.75; font.bold: true; color: Brand.text }
        BodyCopy {
            Layout.fillWidth: true
            visible: zone.hint !== ""
            text: zone.hint
            size: 12
            color: Brand.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
    DropArea {
        id: area
        anchors.fill: parent
        keys: ["text/uri-list", "text/plain"]
        onDropped: function(drop) {
            const r = Kit.resolveDrop(drop.hasUrls ? drop.urls : [], drop.hasText ? drop.text : "")
            if (r.dropped) {
                drop.acceptProposedAction()
                zone.dropped(r.paths, r.text)
            }
        }
    }
}
