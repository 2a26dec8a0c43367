// The content of the "history" tab: the header with the view switcher, search, sort and the
// bulk action, the direction filter, and the virtualised list of records or its empty state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    readonly property HistoryController hist: app.history
    objectName: "content-history"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "hist-header"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 30
            color: Brand.surface
            ColumnLayout {
                id: header
                anchors.fill: parent
                anchors.topMargin: 18
                anchors.bottomMargin: 12
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                spacing: 10
                // One line while everything fits; the actions wrap below the switcher when not.
                GridLayout {
                    id: firstLine
                    readonly property bool fits: viewSwitch.implicitWidth + actions.implicitWidth + 10 <= header.width
                    Layout.fillWidth: true
                    columns: fits ? 3 : 1
                    columnSpacing: 10
                    rowSpacing: 10
                    Segmented {
                        id: viewSwitch
                        objectName: "seg-hist-view"
                        keyPrefix: "seg-hist-view"
                        labels: screen.hist.viewLabels
                        currentIndex: screen.hist.viewIdx
                        Accessible.name: screen.app.t("navHistory")
                        onChanged: function(index) { screen.hist.setView(index) }
                    }
                    Item { Layout.fillWidth: true; visible: firstLine.fits }
                    RowLayout {
                        id: actions
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        spacing: 10
                        HistoryActionButton {
                            objectName: "btn-open-hist-search"
                            visible: !screen.app.histSearchOpen
                            iconName: "search"
                            label: screen.app.t("historyBtnSearch")
                            onClicked: screen.hist.openSearch()
                        }
                        FormField {
                            id: search
                            objectName: "input-hist-search"
                            visible: screen.app.histSearchOpen
                            Layout.preferredWidth: 162
                            placeholderText: screen.app.t("historySearchPlaceholder")
                            text: screen.app.histSearchQuery
                            Accessible.name: screen.app.t("historyBtnSearch")
                            onTextEdited: screen.hist.setQuery(text)
                            onVisibleChanged: if (visible) forceActiveFocus()
                        }
                        HistoryActionButton {
                            objectName: "btn-close-hist-search"
                            visible: screen.app.histSearchOpen
                            iconName: "x"
                            tone: Brand.textMuted
                            accessibleLabel: screen.app.t("btnClose")
                            onClicked: screen.hist.closeSearch()
                        }
                        FormSelect {
                            objectName: "sel-hist-sort"
                            Layout.preferredWidth: 142
                            model: screen.hist.sortLabels
                            currentIndex: screen.hist.sortIdx
                            Accessible.name: screen.app.t("navHistory")
                            onActivated: function(index) { screen.hist.setSort(index) }
                        }
                        HistoryActionButton {
                            objectName: "btn-empty-trash"
                            visible: screen.hist.viewIdx === 1 && screen.hist.trashCount > 0
                            primary: true
                            iconName: "trash-2"
                            label: screen.app.t("historyBtnEmptyTrash")
                            onClicked: screen.hist.askEmptyTrash()
                        }
                        HistoryActionButton {
                            objectName: "btn-trash-finished"
                            visible: screen.hist.viewIdx === 0 && screen.hist.hasFinished
                            iconName: "trash-2"
                            label: screen.app.t("historyBtnTrashFinished")
                            onClicked: screen.hist.trashFinished()
                        }
                    }
                }
                Segmented {
                    objectName: "seg-hist-dir"
                    keyPrefix: "seg-hist-dir"
                    visible: screen.hist.viewIdx === 0
                    labels: [screen.app.t("historyFilterAll"), screen.app.t("historyFilterReceived"),
                             screen.app.t("historyFilterSent")]
                    currentIndex: screen.hist.filterIdx
                    Accessible.name: screen.app.t("navHistory")
                    onChanged: function(index) { screen.hist.setFilter(index) }
                }
            }
        }

        Rectangle {
            visible: Brand.highContrast
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Brand.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Only the rows in sight are built; the rest exist as model rows alone.
            ListView {
                id: list
                objectName: "hist-scroll"
                anchors.fill: parent
                anchors.topMargin: 16
                anchors.bottomMargin: 16
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // A search, a filter or the other view changes which rows are in sight: rows
                // leaving it are kept for the next ones, as building a row costs many times
                // more than rebinding one.
                reuseItems: true
                model: screen.hist.rows
                ScrollBar.vertical: ScrollBar {}
                delegate: HistoryRow {
                    app: screen.app
                    width: ListView.view.width
                    height: implicitHeight
                }
            }
            EmptyState {
                objectName: "hist-empty"
                visible: list.count === 0
                anchors.top: parent.top
                anchors.topMargin: 16 + 28
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 48 - 56, 420)
                title: screen.hist.emptyTitle
                subtitle: screen.hist.emptySubtitle
            }
            // A soft edge where rows scroll out under the header.
            Rectangle {
                visible: !Brand.highContrast
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 16
                gradient: Gradient {
                    GradientStop { position: 0; color: Brand.background }
                    GradientStop { position: 1; color: Brand.alpha(Brand.background, 0) }
                }
            }
        }
    }
}
