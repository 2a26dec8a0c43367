// A plain text that a person reads to decide something, in the accessibility tree as static text
// (Qt Quick leaves a bare Text out of it). Give it the Heading role where it titles what follows.
import QtQuick

Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // An empty text (a row without its subtitle) is nothing to read.
    Accessible.ignored: text === ""
}
