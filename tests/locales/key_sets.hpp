// The 47 locale files by kind and the keys each kind must hold, shared by the locale tests.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrava::locales::testing {

// Sorts the locale tags into four kinds by the keys their files must hold, and lists the keys that
// set those kinds apart. Complete locales hold all English keys, the second kind all but the ten
// in kTrustedKeys, empty ones none, and regional ones exactly their entry in RegionalKeys().
// AllLocales() joins the kinds: 14 + 21 + 5 + 7 = 47. A new locale belongs in exactly one kind,
// and the tests that state 47 change with it.
inline const std::set<std::string> kTrustedKeys = {
    "sectionTrustedDevices", "settingTrustedAutoSave", "settingTrustedAutoSaveSub", "trustedDevicesEmpty",
    "offerTrustDeviceCheckbox", "btnTrustDevice", "btnUntrustDevice", "badgeTrusted", "toastDeviceTrusted",
    "toastDeviceUntrusted"};

// A new English key must be added to each of these files, or the key check reports it as missing.
// The parents of the locales in kEmptyLocales are all in this set, so those always have a full
// file to fall back to.
inline const std::set<std::string> kCompleteLocales = {"ar", "de", "en", "es", "fa", "fr", "he",
                                                       "ja", "ko", "pt", "ru", "ur", "zh-Hans", "zh-Hant"};

// With 179 English keys these files hold 169. A new trusted-device key must also be added to
// kTrustedKeys, otherwise all 21 files are reported as missing it.
inline const std::set<std::string> kWithoutTrustedLocales = {"bn", "cs", "da", "el", "fi", "fil", "hi",
                                                             "hu", "id", "is", "it", "ms", "nb", "nl",
                                                             "pl", "ro", "sv", "th", "tr", "uk", "vi"};

// These files exist but hold only "@@locale", and their texts come from the parent. The language
// picker offers these tags in place of en, es, fr, pt and zh-Hant.
inline const std::set<std::string> kEmptyLocales = {"en-US", "es-ES", "fr-FR", "pt-BR", "zh-Hant-TW"};

// The 16 overrides that Australian and British English have in common; a key added here is then
// required in both files.
inline const std::vector<std::string> kAuGbKeys = {
    "emptyNearbySubtitle", "settingAppearanceSub", "settingMinimizeToTray", "labelToggleMinimizeToTray",
    "modalQuickSaveInfoOff", "modalEnableQuickSaveWarn", "historyTabTrash", "historyBtnMoveToTrash",
    "historyBtnTrashFinished", "historyBtnEmptyTrash", "emptyTrashTitle", "emptyTrashSubtitle",
    "modalEmptyTrashTitle", "modalEmptyTrashBody", "toastMovedToTrash", "toastTrashEmptied"};

// Maps each regional locale to its exact overrides: a listed key that the file lacks fails, and so
// does an extra one. The map is built anew on each call and returned by value, so a caller must
// keep it in a variable while using references or iterators into it.
inline std::map<std::string, std::set<std::string>> RegionalKeys() {
  std::set<std::string> gb(kAuGbKeys.begin(), kAuGbKeys.end());
  // The one key that en-GB has beyond the shared list, which makes 17.
  gb.insert("btnShowInFolder");
  return {
      {"en-AU", std::set<std::string>(kAuGbKeys.begin(), kAuGbKeys.end())},
      {"en-GB", gb},
      {"en-CA",
       {"emptyNearbySubtitle", "settingAppearance", "settingAppearanceSub", "modalQuickSaveInfoSecurity",
        "modalEnableQuickSaveWarn", "trayOpenSaveFolder"}},
      {"es-419",
       {"navSettings", "emptyNearbySubtitle", "settingDeviceNameSub", "btnAddToQueue", "modalSelectFirstTarget",
        "modalEnableQuickSaveBody", "errTextEmpty", "errInvalidCode", "errSendOffline", "errSendGeneric"}},
      {"fr-CA",
       {"navSettings", "quickSaveTitle", "quickSaveAboutLabel", "btnRefresh", "toastScanning", "emptyNearbyTitle",
        "btnSaveName", "settingSaveFolder", "toastSaveFolderUpdated", "placeholderSendText",
        "modalQuickSaveInfoTitle", "modalQuickSaveInfoOff", "modalQuickSaveInfoAuto", "modalEnableQuickSaveTitle",
        "modalEnableQuickSaveBody", "btnEnableAutoSave", "trayOpenSaveFolder", "errTextEmpty"}},
      {"pt-PT",
       {"navHistory", "navSettings", "labelConnectionCode", "quickSaveTitle", "quickSaveAboutLabel",
        "incomingConflictsCount", "dropZoneTitle", "dropZoneHint", "btnChooseFiles", "btnRemove", "labelConnecting",
        "toastScanning", "emptyNearbyTitle", "emptyHistorySubtitle", "historyStateWaiting", "historyStateRunning",
        "settingDeviceNameSub", "btnSaveName", "settingSaveFolder", "toastSaveFolderUpdated", "settingLanguageSub",
        "sectionAbout", "settingEncryption", "modalNotConnected", "modalConnCodeTitle", "modalUseCodeTitle",
        "modalUseCodeHint", "btnConnectAndSend", "modalSelectFirstBody", "modalSelectFirstTarget", "btnGotIt",
        "modalQuickSaveInfoTitle", "modalQuickSaveInfoOff", "modalQuickSaveInfoAuto", "modalQuickSaveInfoSecurity",
        "modalEnableQuickSaveTitle", "modalEnableQuickSaveBody", "modalEnableQuickSaveWarn", "btnEnableAutoSave",
        "trayStatusWaitingWifi", "traySendFiles", "trayOpenSaveFolder", "sendStatusPreparing", "sendStatusWaiting",
        "sendStatusSending", "errInvalidCode", "errSendDeclined", "errSendOffline", "errSendRateLimited",
        "errSendUnsupported", "errSendGeneric", "historyTabTrash", "historySearchPlaceholder",
        "historyBtnMoveToTrash", "historyBtnTrashFinished", "historyBtnDeletePerm", "historyBtnEmptyTrash",
        "historyExpandItems", "emptyTrashTitle", "modalEmptyTrashTitle", "toastMovedToTrash", "toastTrashEmptied",
        "toastFileMissing"}},
      {"zh-Hant-HK",
       {"navHistory", "btnCode", "labelConnectionCode", "labelNetworkInfo", "dropZoneHint", "labelConnecting",
        "btnUseCode", "emptyNearbySubtitle", "emptyHistoryTitle", "settingDeviceNameSub", "modalNetworkInfoTitle",
        "modalNotConnected", "modalConnCodeTitle", "modalConnCodeHint", "btnCopyCode", "modalUseCodeTitle",
        "modalUseCodeHint", "btnConnectAndSend", "modalSelectFirstTarget", "btnGotIt", "modalQuickSaveInfoSecurity",
        "modalEnableQuickSaveBody", "modalEnableQuickSaveWarn", "trayStatusWaitingWifi", "sendStatusPreparing",
        "errInvalidCode", "errSendExpired", "errSendOffline", "errSendGeneric", "historyTabList", "historyTabTrash",
        "historyBtnMoveToTrash", "historyBtnTrashFinished", "historyBtnEmptyTrash", "emptyTrashTitle",
        "modalEmptyTrashTitle", "toastMovedToTrash", "toastTrashEmptied", "settingPrivacyPolicy",
        "settingTermsOfService", "historyTrashDaysLeft", "emptyTrashSubtitle", "modalEmptyTrashBody",
        "settingLanguage", "settingAppearance"}},
  };
}

// Every one of the 47 locales.
inline std::set<std::string> AllLocales() {
  // Starts from a copy, as the shared set is constant. A tag entered in two kinds would be stored
  // once and bring the total below 47, which the size checks notice.
  std::set<std::string> all = kCompleteLocales;
  all.insert(kWithoutTrustedLocales.begin(), kWithoutTrustedLocales.end());
  all.insert(kEmptyLocales.begin(), kEmptyLocales.end());
  // The loop keeps the returned map alive until it ends; only the tags are used, not the key sets.
  for (const auto& [tag, keys] : RegionalKeys()) all.insert(tag);
  return all;
}

}  // namespace kestrava::locales::testing
