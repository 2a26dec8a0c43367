#!/usr/bin/env python3
# Quick check of locale files without a build: key set by kind, placeholders, @@locale, English copies.
# Usage: check_locale.py FILE.json [FILE.json ...]   (compares against l10n/en.json next to this script)
import json
import re
import sys
from pathlib import Path

TRUSTED_KEYS = {
    "sectionTrustedDevices", "settingTrustedAutoSave", "settingTrustedAutoSaveSub",
    "trustedDevicesEmpty", "offerTrustDeviceCheckbox", "btnTrustDevice", "btnUntrustDevice",
    "badgeTrusted", "toastDeviceTrusted", "toastDeviceUntrusted",
}
COMPLETE = {"ar", "de", "en", "es", "fa", "fr", "he", "ja", "ko", "pt", "ru", "ur", "zh-Hans", "zh-Hant"}
WITHOUT_TRUSTED = {"bn", "cs", "da", "el", "fi", "fil", "hi", "hu", "id", "is", "it", "ms", "nb", "nl",
                   "pl", "ro", "sv", "th", "tr", "uk", "vi"}
EMPTY = {"en-US", "es-ES", "fr-FR", "pt-BR", "zh-Hant-TW"}
_AU_GB = ["emptyNearbySubtitle", "settingAppearanceSub", "settingMinimizeToTray", "labelToggleMinimizeToTray",
          "modalQuickSaveInfoOff", "modalEnableQuickSaveWarn", "historyTabTrash", "historyBtnMoveToTrash",
          "historyBtnTrashFinished", "historyBtnEmptyTrash", "emptyTrashTitle", "emptyTrashSubtitle",
          "modalEmptyTrashTitle", "modalEmptyTrashBody", "toastMovedToTrash", "toastTrashEmptied"]
REGIONAL = {
    "en-AU": _AU_GB,
    "en-GB": _AU_GB + ["btnShowInFolder"],
    "en-CA": ["emptyNearbySubtitle", "settingAppearance", "settingAppearanceSub", "modalQuickSaveInfoSecurity",
              "modalEnableQuickSaveWarn", "trayOpenSaveFolder"],
    "es-419": ["navSettings", "emptyNearbySubtitle", "settingDeviceNameSub", "btnAddToQueue",
               "modalSelectFirstTarget", "modalEnableQuickSaveBody", "errTextEmpty", "errInvalidCode",
               "errSendOffline", "errSendGeneric"],
    "fr-CA": ["navSettings", "quickSaveTitle", "quickSaveAboutLabel", "btnRefresh", "toastScanning",
              "emptyNearbyTitle", "btnSaveName", "settingSaveFolder", "toastSaveFolderUpdated",
              "placeholderSendText", "modalQuickSaveInfoTitle", "modalQuickSaveInfoOff", "modalQuickSaveInfoAuto",
              "modalEnableQuickSaveTitle", "modalEnableQuickSaveBody", "btnEnableAutoSave", "trayOpenSaveFolder",
              "errTextEmpty"],
    "pt-PT": ["navHistory", "navSettings", "labelConnectionCode", "quickSaveTitle", "quickSaveAboutLabel",
              "incomingConflictsCount", "dropZoneTitle", "dropZoneHint", "btnChooseFiles", "btnRemove",
              "labelConnecting", "toastScanning", "emptyNearbyTitle", "emptyHistorySubtitle", "historyStateWaiting",
              "historyStateRunning", "settingDeviceNameSub", "btnSaveName", "settingSaveFolder",
              "toastSaveFolderUpdated", "settingLanguageSub", "sectionAbout", "settingEncryption",
              "modalNotConnected", "modalConnCodeTitle", "modalUseCodeTitle", "modalUseCodeHint",
              "btnConnectAndSend", "modalSelectFirstBody", "modalSelectFirstTarget", "btnGotIt",
              "modalQuickSaveInfoTitle", "modalQuickSaveInfoOff", "modalQuickSaveInfoAuto",
              "modalQuickSaveInfoSecurity", "modalEnableQuickSaveTitle", "modalEnableQuickSaveBody",
              "modalEnableQuickSaveWarn", "btnEnableAutoSave", "trayStatusWaitingWifi", "traySendFiles",
              "trayOpenSaveFolder", "sendStatusPreparing", "sendStatusWaiting", "sendStatusSending",
              "errInvalidCode", "errSendDeclined", "errSendOffline", "errSendRateLimited", "errSendUnsupported",
              "errSendGeneric", "historyTabTrash", "historySearchPlaceholder", "historyBtnMoveToTrash",
              "historyBtnTrashFinished", "historyBtnDeletePerm", "historyBtnEmptyTrash", "historyExpandItems",
              "emptyTrashTitle", "modalEmptyTrashTitle", "toastMovedToTrash", "toastTrashEmptied",
              "toastFileMissing"],
    "zh-Hant-HK": ["navHistory", "btnCode", "labelConnectionCode", "labelNetworkInfo", "dropZoneHint",
                   "labelConnecting", "btnUseCode", "emptyNearbySubtitle", "emptyHistoryTitle",
                   "settingDeviceNameSub", "modalNetworkInfoTitle", "modalNotConnected", "modalConnCodeTitle",
                   "modalConnCodeHint", "btnCopyCode", "modalUseCodeTitle", "modalUseCodeHint",
                   "btnConnectAndSend", "modalSelectFirstTarget", "btnGotIt", "modalQuickSaveInfoSecurity",
                   "modalEnableQuickSaveBody", "modalEnableQuickSaveWarn", "trayStatusWaitingWifi",
                   "sendStatusPreparing", "errInvalidCode", "errSendExpired", "errSendOffline", "errSendGeneric",
                   "historyTabList", "historyTabTrash", "historyBtnMoveToTrash", "historyBtnTrashFinished",
                   "historyBtnEmptyTrash", "emptyTrashTitle", "modalEmptyTrashTitle", "toastMovedToTrash",
                   "toastTrashEmptied", "settingPrivacyPolicy", "settingTermsOfService", "historyTrashDaysLeft",
                   "emptyTrashSubtitle", "modalEmptyTrashBody", "settingLanguage", "settingAppearance"],
}
# A base-language translation fails when more than this share of its texts equals English.
MAX_ENGLISH_SHARE = 0.5

PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text))


def stray_braces(text):
    return "{" in PLACEHOLDER.sub("", text) or "}" in PLACEHOLDER.sub("", text)


def expected_keys(locale, english_keys):
    if locale in COMPLETE:
        return list(english_keys)
    if locale in WITHOUT_TRUSTED:
        return [k for k in english_keys if k not in TRUSTED_KEYS]
    if locale in REGIONAL:
        return REGIONAL[locale]
    if locale in EMPTY:
        return []
    return None


def check(path, english):
    errors = []
    locale = Path(path).name[: -len(".json")] if path.endswith(".json") else Path(path).name
    try:
        with open(path, encoding="utf-8") as f:
            raw = f.read()
        pairs = json.loads(raw, object_pairs_hook=lambda p: p)
    except (OSError, ValueError) as e:
        return [f"not valid UTF-8 JSON: {e}"]
    if not isinstance(pairs, list):
        return ["the top level is not an object"]
    names = [n for n, _ in pairs]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        errors.append(f"duplicate members: {dupes}")
    doc = dict(pairs)
    if doc.get("@@locale") != locale:
        errors.append(f'"@@locale" is {doc.get("@@locale")!r}, expected {locale!r}')
    if names and names[0] != "@@locale":
        errors.append('"@@locale" is not the first member')
    english_keys = [k for k in english if not k.startswith("@")]
    want = expected_keys(locale, english_keys)
    if want is None:
        return errors + [f"{locale!r} is not one of the 47 locales"]
    have = [n for n in names if not n.startswith("@")]
    for k in sorted(set(want) - set(have)):
        errors.append(f"missing key {k}")
    for k in sorted(set(have) - set(want)):
        errors.append(f"unexpected key {k}")
    if locale != "en":
        for n in names:
            if n.startswith("@") and n != "@@locale":
                errors.append(f'member {n} (placeholder declarations belong only in en.json)')
    for k in have:
        v = doc[k]
        if not isinstance(v, str):
            errors.append(f"{k}: not a string")
            continue
        if not v.strip():
            errors.append(f"{k}: empty text")
        if k in english and placeholders(v) != placeholders(english[k]):
            errors.append(f"{k}: placeholders {placeholders(v)}, English has {placeholders(english[k])}")
        if stray_braces(v):
            errors.append(f"{k}: a brace that is not part of a {{name}} placeholder")
    if locale in (COMPLETE | WITHOUT_TRUSTED) - {"en"}:
        texts = [k for k in have if isinstance(doc[k], str)]
        same = [k for k in texts if doc[k] == english.get(k)]
        if texts and len(same) > MAX_ENGLISH_SHARE * len(texts):
            errors.append(f"{len(same)} of {len(texts)} texts are identical to English")
    return errors


def main(argv):
    if len(argv) < 2:
        print(__doc__ or "usage: check_locale.py FILE.json ...", file=sys.stderr)
        return 2
    en_path = Path(__file__).resolve().parent / "l10n" / "en.json"
    with open(en_path, encoding="utf-8") as f:
        english = json.load(f)
    bad = 0
    for path in argv[1:]:
        errors = check(path, english)
        if errors:
            bad += 1
            print(f"{path}: {len(errors)} problem(s)")
            for e in errors:
                print(f"  {e}")
        else:
            print(f"{path}: ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
