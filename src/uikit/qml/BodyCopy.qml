// Kit text role: line height and letter spacing from the kit's table (no spacing right to left);
// read by screen readers as static text.
// Sizes are in pixels; fractional ones (13.5) go through point sizes, which Qt converts at 96 dpi.
import QtQuick
import Kestrava.UiKit

Text {
    property real size: 13
    font.pointSize: (size) * 0.75
    font.bold: false
    font.letterSpacing: Brand.letterSpacing(2)
    lineHeight: Brand.lineHeight(2)
    color: Brand.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // An empty text (a row without its subtitle) is nothing to read.
    Accessible.ignored: text === ""
}
