// Kit text role: line height and letter spacing from the kit's table (no spacing right to left);
// read by screen readers as static text.
import QtQuick
import Kestrava.UiKit

Text {
    property real size: 13
    font.pointSize: (size) * 0.75
    font.bold: false
    font.letterSpacing: Brand.letterSpacing(3)
    lineHeight: Brand.lineHeight(3)
    color: Brand.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // An empty text (a row without its subtitle) is nothing to read.
    Accessible.ignored: text === ""
}
