// A small badge in one of the kit's tones.
import QtQuick
import Kestrava.UiKit

Rectangle {
    id: pill
    property alias text: label.text
    property int tone: 0
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4
    radius: 999
    // The tone functions notify nothing: reading the theme in the bindings makes them follow a change.
    color: { Brand.dark; Brand.highContrast; return Brand.toneBackground(tone) }
    border.width: Brand.highContrast ? 1 : 0
    border.color: { Brand.dark; Brand.highContrast; return Brand.toneText(tone) }
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
    CaptionText {
        id: label
        anchors.centerIn: parent
        size: 11
        font.bold: true
        color: { Brand.dark; Brand.highContrast; return Brand.toneText(pill.tone) }
        // The pill itself is the text a reader meets.
        Accessible.ignored: true
    }
}
