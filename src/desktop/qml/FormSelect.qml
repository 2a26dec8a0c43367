// A drop-down select in the brand's colours.
import QtQuick
import QtQuick.Controls
import Kestrava.UiKit

ComboBox {
    id: select
    implicitHeight: 32
    font.pointSize: (12.5) * 0.75
    // Qt 6.4 gives a drop-down's shown entry to no accessibility property: it goes here.
    Accessible.description: displayText
    contentItem: Text {
        leftPadding: 10
        rightPadding: select.indicator.width + 6
        text: select.displayText
        font: select.font
        color: Brand.text
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }
    indicator: KitIcon {
        x: select.mirrored ? 8 : select.width - width - 8
        y: (select.height - height) / 2
        name: "chevron-down"
        size: 14
        color: Brand.textMuted
    }
    background: Rectangle {
        radius: 8
        color: select.hovered ? Brand.surfaceHover : Brand.surface
        border.width: 1
        border.color: select.activeFocus ? Brand.focus : Brand.border
    }
    popup.background: Rectangle {
        radius: 8
        color: Brand.surface
        border.width: 1
        border.color: Brand.border
    }
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        width: select.width
        text: modelData
        highlighted: select.highlightedIndex === index
        // An entry is read by its text, as shown.
        Accessible.name: modelData
        contentItem: Text {
            text: entry.text
            font: select.font
            color: Brand.text
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
        background: Rectangle { color: highlighted ? Brand.selectionTint : "transparent" }
    }
}
