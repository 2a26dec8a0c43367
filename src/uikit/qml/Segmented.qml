// A segmented control bound to an index; reports a change when the index changes. A reader meets
// it as a group of radio buttons (Qt 6.4's controls replace any role given to a checkable button
// with their own once accessibility is on).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

Rectangle {
    id: seg
    property var labels: []
    property int currentIndex: 0
    property string keyPrefix: "seg"
    signal changed(int index)
    implicitWidth: row.implicitWidth + 6
    implicitHeight: row.implicitHeight + 6
    radius: 10
    color: Brand.panelTint
    border.width: Brand.borderWidth
    border.color: Brand.border
    Accessible.role: Accessible.Grouping
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            id: segments
            model: seg.labels
            delegate: RadioButton {
                id: segment
                readonly property bool selected: index === seg.currentIndex
                objectName: seg.keyPrefix + "-" + index
                Layout.fillWidth: true
                hoverEnabled: true
                text: modelData
                // Exclusive through the index, not through siblings.
                autoExclusive: false
                checked: selected
                indicator: Item {}
                padding: 0
                // One stop for Tab, the selected segment; arrow keys move the choice.
                focusPolicy: selected ? Qt.StrongFocus : Qt.ClickFocus
                Keys.onReturnPressed: segment.clicked()
                Keys.onEnterPressed: segment.clicked()
                Keys.onPressed: function(event) {
                    const next = Kit.arrowStep(index, seg.labels.length, event.key, segment.mirrored, false)
                    if (next < 0) return
                    event.accepted = true
                    if (next === index) return
                    // The focus moves first: the owner may rebuild the whole control on the
                    // change (the window's focus keeper then finds the segment again by its key),
                    // and nothing of this one may be used after that.
                    const target = segments.itemAt(next)
                    if (target) target.forceActiveFocus(Qt.TabFocusReason)
                    seg.currentIndex = next
                    seg.changed(next)
                }
                implicitWidth: label.implicitWidth + 28
                implicitHeight: label.implicitHeight + 10
                scale: pressed ? 0.97 : 1
                Behavior on scale { NumberAnimation { duration: 100 } }
                Accessible.name: modelData
                Accessible.onPressAction: segment.clicked()
                onClicked: {
                    if (seg.currentIndex !== index) {
                        seg.currentIndex = index
                        seg.changed(index)
                    }
                }
                background: Item {
                    KitShadow { anchors.fill: parent; visible: segment.selected; radius: 7.5; offsetY: 1; blur: 3; color: Brand.shadow(26) }
                    Rectangle {
                        anchors.fill: parent
                        radius: 7.5
                        color: segment.selected ? Brand.surface
                             : segment.hovered ? Brand.alpha(Brand.text, 10) : "transparent"
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }
                    FocusRing { shown: segment.visualFocus; radius: 9 }
                }
                contentItem: Text {
                    id: label
                    text: modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pointSize: (12.5) * 0.75
                    font.bold: segment.selected
                    color: segment.selected ? Brand.text : Brand.textMuted
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}
