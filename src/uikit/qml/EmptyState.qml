// What a list shows when it has nothing: a title, a hint and an optional button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit

Item {
    id: empty
    property string title
    property string subtitle
    property string buttonLabel
    property bool hasAction: false
    signal action()
    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 60
    KitShadow { anchors.fill: parent; radius: 16; offsetY: 4; blur: 16; spread: -4; color: Brand.shadow(9) }
    Rectangle { anchors.fill: parent; radius: 16; color: Brand.surface; border.width: 1; border.color: Brand.border }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 6
        LabelText { Layout.alignment: Qt.AlignHCenter; text: empty.title; font.pointSize: (14) * 0.75; font.bold: true; color: Brand.text; Accessible.role: Accessible.Heading }
        BodyCopy {
            Layout.fillWidth: true
            visible: empty.subtitle !== ""
            text: empty.subtitle
            size: 12
            color: Brand.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            visible: empty.buttonLabel !== "" && empty.hasAction
            text: empty.buttonLabel
            Accessible.name: text
            Accessible.onPressAction: clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: empty.action()
            FocusRing { shown: parent.visualFocus; radius: 8 }
        }
    }
}
