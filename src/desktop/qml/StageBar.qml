// The progress bar of a transfer stage in the brand's colours: a filled share, or a moving
// segment while the transfer is still connecting.
import QtQuick
import QtQuick.Controls
import Kestrava.UiKit

ProgressBar {
    id: bar
    property color fill: Brand.accent
    from: 0
    to: 1
    implicitHeight: 6
    onValueChanged: Kit.valueMoved(bar)
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 6
        radius: 3
        color: Brand.panelTint
        border.width: Brand.highContrast ? 1 : 0
        border.color: Brand.border
    }
    contentItem: Item {
        implicitHeight: 6
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            // Fills from the start edge: the right one in right-to-left layouts.
            x: bar.mirrored ? parent.width - width : 0
            width: bar.position * parent.width
            height: parent.height
            radius: 3
            color: bar.fill
            Behavior on width { enabled: !Brand.reducedMotion; NumberAnimation { duration: 180 } }
        }
        Rectangle {
            id: segment
            visible: bar.indeterminate
            width: parent.width * 0.3
            height: parent.height
            radius: 3
            color: bar.fill
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible && !Brand.reducedMotion
                loops: Animation.Infinite
                from: -segment.width
                to: segment.parent.width
                duration: 1200
            }
        }
    }
}
