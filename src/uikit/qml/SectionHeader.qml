// A section title with optional trailing controls.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

RowLayout {
    property alias title: titleText.text
    default property alias trailing: trail.data
    spacing: 8
    Text {
        id: titleText
        Layout.fillWidth: true
        // Set explicitly so that right-to-left layouts mirror it even for Latin text.
        horizontalAlignment: Text.AlignLeft
        font.pointSize: (13.5) * 0.75
        font.bold: true
        color: Brand.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    RowLayout { id: trail; spacing: 8 }
}
