// A setting: title, optional subtitle, and trailing controls.
import QtQuick
import QtQuick.Layouts
import Kestrava.UiKit

RowLayout {
    property alias title: titleText.text
    property string subtitle
    default property alias trailing: trail.data
    spacing: 16
    Layout.fillWidth: true
    Layout.topMargin: 5
    Layout.bottomMargin: 5
    ColumnLayout {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        spacing: 2
        LabelText {
            id: titleText
            Layout.fillWidth: true
            // Set explicitly so that right-to-left layouts mirror it even for Latin text.
            horizontalAlignment: Text.AlignLeft
            font.pointSize: (13.5) * 0.75
            font.bold: true
            color: Brand.text
            wrapMode: Text.Wrap
        }
        BodyCopy {
            Layout.fillWidth: true
            visible: text !== ""
            text: parent.parent.subtitle
            horizontalAlignment: Text.AlignLeft
            size: 12
            color: Brand.textMuted
            wrapMode: Text.Wrap
        }
    }
    RowLayout { id: trail; visible: children.length > 0 }
}
