// The content of the "settings" tab: General (device name, save folder, appearance, language,
// close to tray), Trusted Devices (auto-save and the trusted list) and About.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrava.UiKit
import Kestrava.Desktop

Item {
    id: screen
    required property DesktopApp app
    readonly property SettingsController settings: app.settings
    objectName: "content-settings"

    FolderDialog {
        id: folderDialog
        onAccepted: screen.settings.setReceiveFolder(selectedFolder)
    }
    Connections {
        target: screen.settings
        function onFolderDialogRequested() { folderDialog.open() }
    }

    // A setting row whose title carries an info button.
    component InfoRow: RowLayout {
        id: infoRow
        property string title
        property string infoKey
        property string bodyKey
        property string titleKey
        default property alias trailing: infoTrail.data
        Layout.fillWidth: true
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 4
            LabelText {
                // Its own width while there is room; it wraps only when there is not.
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
                text: infoRow.title
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                font.pointSize: (13.5) * 0.75
                font.bold: true
                color: Brand.text
            }
            AbstractButton {
                id: info
                objectName: infoRow.infoKey
                padding: 2
                leftPadding: 4
                rightPadding: 4
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: infoRow.title
                Accessible.onPressAction: info.clicked()
                Keys.onReturnPressed: info.clicked()
                Keys.onEnterPressed: info.clicked()
                onClicked: screen.settings.openSettingInfo(infoRow.titleKey, infoRow.bodyKey)
                contentItem: KitIcon { name: "info"; size: 13.5; color: Brand.textMuted }
                background: Rectangle {
                    radius: 6
                    color: info.hovered ? Brand.alpha(Brand.text, 8) : "transparent"
                    FocusRing { shown: info.visualFocus; radius: 9 }
                }
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout { id: infoTrail }
    }

    ScrollView {
        id: scroll
        objectName: "settings-scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 12

            Item { Layout.preferredHeight: 12 }

            SectionHeader { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; title: screen.app.t("sectionGeneral") }
            Card {
                objectName: "settings-general-card"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                SettingRow {
                    title: screen.app.t("settingDeviceName")
                    RowLayout {
                        spacing: 8
                        FormField {
                            objectName: "input-device-name"
                            Layout.preferredWidth: 185
                            text: screen.app.deviceNameInput
                            placeholderText: screen.app.t("settingDeviceName")
                            Accessible.name: screen.app.t("settingDeviceName")
                            onTextEdited: screen.app.deviceNameInput = text
                            onAccepted: screen.settings.saveName()
                        }
                        HistoryActionButton {
                            objectName: "btn-save-name"
                            primary: true
                            label: screen.app.t("btnSaveName")
                            textSize: 12.5
                            padding: 7
                            leftPadding: 12
                            rightPadding: 12
                            onClicked: screen.settings.saveName()
                        }
                    }
                }
                SettingRow {
                    title: screen.app.t("settingSaveFolder")
                    subtitle: screen.settings.saveFolderSubtitle
                    RowLayout {
                        spacing: 8
                        HistoryActionButton {
                            objectName: "btn-choose-dir"
                            label: screen.app.t("btnChange")
                            tone: Brand.text
                            background: Rectangle { radius: 8; color: parent.hovered ? Brand.surfaceHover : Brand.panelTint; border.width: 1; border.color: Brand.border }
                            onClicked: screen.settings.pickReceiveFolder()
                        }
                        HistoryActionButton {
                            objectName: "btn-open-dir"
                            label: screen.app.t("btnOpen")
                            tone: Brand.text
                            background: Rectangle { radius: 8; color: parent.hovered ? Brand.surfaceHover : Brand.panelTint; border.width: 1; border.color: Brand.border }
                            onClicked: screen.settings.openReceiveFolder()
                        }
                    }
                }
                SettingRow {
                    title: screen.app.t("settingAppearance")
                    Segmented {
                        objectName: "seg-theme"
                        keyPrefix: "seg-theme"
                        labels: [screen.app.t("themeSystem"), screen.app.t("themeLight"), screen.app.t("themeDark")]
                        currentIndex: screen.app.themeIndex
                        Accessible.name: screen.app.t("settingAppearance")
                        onChanged: function(index) { screen.app.applyThemeChoice(index) }
                    }
                }
                SettingRow {
                    title: screen.app.t("settingLanguage")
                    FormSelect {
                        objectName: "sel-language"
                        Layout.preferredWidth: 210
                        model: screen.settings.languageLabels
                        currentIndex: Math.max(0, screen.settings.languageLabels.indexOf(screen.settings.languageChoice))
                        Accessible.name: screen.app.t("settingLanguage")
                        onActivated: function(index) { screen.settings.chooseLanguage(screen.settings.languageLabels[index]) }
                    }
                }
                InfoRow {
                    title: screen.app.t("settingMinimizeToTray")
                    infoKey: "btn-info-tray"
                    titleKey: "settingMinimizeToTray"
                    bodyKey: "settingMinimizeToTraySub"
                    FormSwitch {
                        objectName: "sw-close-to-tray"
                        checked: screen.settings.closeToTray
                        Accessible.name: screen.app.t("labelToggleMinimizeToTray")
                        onToggled: screen.settings.setCloseToTray(checked)
                    }
                }
            }

            SectionHeader { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 8; title: screen.app.t("sectionTrustedDevices") }
            Card {
                objectName: "settings-trusted-card"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                InfoRow {
                    title: screen.app.t("settingTrustedAutoSave")
                    infoKey: "btn-info-trusted-autosave"
                    titleKey: "settingTrustedAutoSave"
                    bodyKey: "settingTrustedAutoSaveSub"
                    FormSwitch {
                        objectName: "sw-trusted-autosave"
                        checked: screen.settings.trustedAutoSave
                        Accessible.name: screen.app.t("settingTrustedAutoSave")
                        onToggled: screen.settings.setTrustedAutoSave(checked)
                    }
                }
                BodyCopy {
                    objectName: "trusted-empty"
                    visible: screen.settings.trustedDevices.count === 0
                    Layout.fillWidth: true
                    text: screen.app.t("trustedDevicesEmpty")
                    size: 12.5
                    color: Brand.textMuted
                    horizontalAlignment: Text.AlignLeft
                }
                Rectangle {
                    objectName: "trusted-list"
                    visible: screen.settings.trustedDevices.count > 0
                    Layout.fillWidth: true
                    implicitHeight: trustedColumn.implicitHeight + 20
                    radius: 12
                    color: Brand.panelTint
                    border.width: 1
                    border.color: Brand.border
                    ColumnLayout {
                        id: trustedColumn
                        anchors.fill: parent
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8
                        Repeater {
                            model: screen.settings.trustedDevices
                            delegate: RowLayout {
                                id: trustedRow
                                required property var row
                                objectName: "trusted-row-" + trustedRow.row.cert
                                Layout.fillWidth: true
                                spacing: 10
                                KitIcon { name: trustedRow.row.icon; size: 15; color: Brand.accent }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                    spacing: 1
                                    LabelText {
                                        Layout.fillWidth: true
                                        text: trustedRow.row.name
                                        elide: Text.ElideRight
                                        horizontalAlignment: Text.AlignLeft
                                        font.pointSize: (13) * 0.75
                                        font.bold: true
                                        color: Brand.text
                                    }
                                    LabelText {
                                        Layout.fillWidth: true
                                        objectName: "trusted-detail-" + trustedRow.row.cert
                                        text: trustedRow.row.detail
                                        // Platform and fingerprint read left to right in every language.
                                        LayoutMirroring.enabled: false
                                        horizontalAlignment: screen.app.rightToLeft ? Text.AlignRight : Text.AlignLeft
                                        textFormat: Text.PlainText
                                        font.pointSize: (11.5) * 0.75
                                        color: Brand.textMuted
                                    }
                                }
                                HistoryActionButton {
                                    objectName: "btn-untrust-" + trustedRow.row.cert
                                    label: screen.app.t("btnUntrustDevice")
                                    tone: Brand.text
                                    padding: 4
                                    leftPadding: 10
                                    rightPadding: 10
                                    background: Rectangle { radius: 7; color: parent.hovered ? Brand.surfaceHover : Brand.surface; border.width: 1; border.color: Brand.border }
                                    onClicked: screen.settings.untrust(trustedRow.row.cert)
                                }
                            }
                        }
                    }
                }
            }

            SectionHeader { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 8; title: screen.app.t("sectionAbout") }
            Card {
                objectName: "settings-about-card"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                SettingRow {
                    objectName: "setting-version"
                    title: screen.app.t("settingVersion")
                    subtitle: screen.settings.version
                }
                SettingRow {
                    title: screen.app.t("settingTermsOfService")
                    HistoryActionButton {
                        objectName: "btn-open-terms"
                        label: screen.app.t("btnOpen")
                        tone: Brand.text
                        background: Rectangle { radius: 8; color: parent.hovered ? Brand.surfaceHover : Brand.panelTint; border.width: 1; border.color: Brand.border }
                        onClicked: screen.settings.openAboutPage("/terms")
                    }
                }
                SettingRow {
                    title: screen.app.t("settingPrivacyPolicy")
                    HistoryActionButton {
                        objectName: "btn-open-privacy"
                        label: screen.app.t("btnOpen")
                        tone: Brand.text
                        background: Rectangle { radius: 8; color: parent.hovered ? Brand.surfaceHover : Brand.panelTint; border.width: 1; border.color: Brand.border }
                        onClicked: screen.settings.openAboutPage("/privacy")
                    }
                }
            }
            Item { Layout.preferredHeight: 24 }
        }
    }
}
