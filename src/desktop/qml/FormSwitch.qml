// A switch in the brand's colours whose accessibility actions flip it as a click does.
import QtQuick
import QtQuick.Controls
import Kestrava.UiKit

Switch {
    id: sw
    padding: 0
    implicitWidth: 40
    implicitHeight: 24
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: { sw.toggle(); sw.toggled() }
    Accessible.onPressAction: { sw.toggle(); sw.toggled() }
    Keys.onReturnPressed: { sw.toggle(); sw.toggled() }
    Keys.onEnterPressed: { sw.toggle(); sw.toggled() }
    indicator: Rectangle {
        implicitWidth: 40
        implicitHeight: 24
        x: sw.leftPadding
        y: (sw.height - height) / 2
        radius: height / 2
        color: sw.checked ? Brand.accent : Brand.alpha(Brand.textMuted, 70)
        border.width: Brand.highContrast ? 1 : 0
        border.color: Brand.border
        Behavior on color { ColorAnimation { duration: 120 } }
        FocusRing { shown: sw.visualFocus; radius: height / 2 + 3 }
        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 2
            x: sw.checked ? parent.width - width - 2 : 2
            color: "#ffffff"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
