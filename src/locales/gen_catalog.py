#!/usr/bin/env python3
# Build-time generator: embeds every locale file into catalog_gen.cpp and derives the Messages
# accessors (locales/messages.hpp, messages_gen.cpp) from the English file's keys and placeholders.
import argparse
import json
import re
import sys
from pathlib import Path

# The accessors that code without a view context (tray, notifications, background tasks) calls
# in the application's current locale.
CURRENT_LOCALE_KEYS = [
    "btnChooseFiles", "btnChooseFolder", "labelConnecting", "settingSaveFolder", "toastSaveFolderUpdated",
    "trayStatusPending", "trayStatusReady", "trayStatusWaitingWifi", "trayOpen", "traySendFiles",
    "trayOpenSaveFolder", "trayQuit", "notifyIncomingTitle", "sendStatusPreparing", "sendStatusWaiting",
    "sendStatusSending", "sendStatusReconnecting", "errDraftMaxItems", "errTextEmpty", "errTextTooLarge", "errInvalidCode",
    "settingTrustedAutoSave",
]

PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
CPP_TYPES = {"String": "std::string_view", "int": "std::int64_t"}
# String literals stay well below the length every compiler must accept.
CHUNK_BYTES = 2000


def fail(msg):
    print(f"gen_catalog: {msg}", file=sys.stderr)
    sys.exit(1)


def cpp_literal(data):
    out = ['"']
    for ch in data:
        c = chr(ch)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "?":
            out.append("\\?")  # no trigraphs, ever
        elif 0x20 <= ch < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{ch:03o}")  # three-digit octal: never swallows the next character
    out.append('"')
    return "".join(out)


def english_signatures(en_path):
    with open(en_path, encoding="utf-8") as f:
        doc = json.load(f)
    sigs = []
    for key, text in doc.items():
        if key.startswith("@"):
            continue
        if not re.fullmatch(r"[a-z][A-Za-z0-9]*", key):
            fail(f"key {key!r} cannot name an accessor")
        if not isinstance(text, str):
            fail(f"{key}: the English text is not a string")
        names = []
        for n in PLACEHOLDER.findall(text):
            if n not in names:
                names.append(n)
        declared = doc.get("@" + key, {}).get("placeholders", {})
        if set(declared) != set(names):
            fail(f"{key}: placeholders {names} but declarations {sorted(declared)}")
        params = []
        for n in names:
            t = declared[n].get("type")
            if t not in CPP_TYPES:
                fail(f"{key}: placeholder {n} has type {t!r}")
            params.append((n, t))
        sigs.append((key, params))
    return sigs


def accessor_name(key):
    return key[0].upper() + key[1:]


def param_list(params):
    return ", ".join(f"{CPP_TYPES[t]} {n}" for n, t in params)


def arg_list(params):
    return ", ".join(f'Arg{{"{n}", {n}}}' for n, _ in params)


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def gen_embedded(files):
    lines = [
        "// Generated at build time from src/locales/l10n/*.json; do not edit.",
        "// Every locale file, embedded byte for byte as literal chunks.",
        '#include "locales/embedded_files.hpp"',
        "",
        "#include <array>",
        "",
        "namespace kestrava::locales {",
        "namespace {",
        "",
    ]
    entries = []
    for i, path in enumerate(files):
        data = path.read_bytes()
        chunks = [data[j:j + CHUNK_BYTES] for j in range(0, len(data), CHUNK_BYTES)] or [b""]
        lines.append(f"// {path.name}")
        lines.append(f"constexpr std::array<std::string_view, {len(chunks)}> kFile{i} = {{")
        for c in chunks:
            lines.append(f"    std::string_view({cpp_literal(c)}, {len(c)}),")
        lines.append("};")
        lines.append("")
        entries.append(f'    EmbeddedFile{{"{path.name}", kFile{i}}},')
    lines.append(f"constexpr std::array<EmbeddedFile, {len(files)}> kFiles = {{")
    lines.extend(entries)
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::span<const EmbeddedFile> EmbeddedLocaleFiles() { return kFiles; }")
    lines.append("")
    lines.append("}  // namespace kestrava::locales")
    return "\n".join(lines) + "\n"


def gen_header(sigs):
    keys = {k for k, _ in sigs}
    missing = [k for k in CURRENT_LOCALE_KEYS if k not in keys]
    if missing:
        fail(f"current-locale accessors for unknown keys: {missing}")
    by_key = dict(sigs)
    out = [
        "// Generated at build time from src/locales/l10n/en.json; do not edit.",
        "// Messages: one accessor per catalogue key, formatted in one locale; and the current-locale accessors.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <string>",
        "#include <string_view>",
        "",
        "namespace kestrava::locales {",
        "",
        "// A view creates one with its context's locale so that a whole frame is drawn in one language.",
        "struct Messages {",
        "  std::string locale;",
        "",
    ]
    for key, params in sigs:
        out.append(f"  std::string {accessor_name(key)}({param_list(params)}) const;")
    out += [
        "};",
        "",
        "// The same texts in the application's current locale (see SetCurrentLocale), for code that has",
        "// no view context.",
    ]
    for key in CURRENT_LOCALE_KEYS:
        out.append(f"std::string {accessor_name(key)}({param_list(by_key[key])});")
    out += ["", "}  // namespace kestrava::locales", ""]
    return "\n".join(out)


def gen_source(sigs):
    by_key = dict(sigs)
    out = [
        "// Generated at build time from src/locales/l10n/en.json; do not edit.",
        "// Every accessor is one call of the catalogue's formatting with the key's named placeholders.",
        '#include "locales/messages.hpp"',
        "",
        '#include "locales/app_catalog.hpp"',
        "",
        "namespace kestrava::locales {",
        "",
    ]
    for key, params in sigs:
        args = arg_list(params)
        call = f'FormatMessage(locale, "{key}", {{{args}}})' if params else f'FormatMessage(locale, "{key}")'
        out.append(f"std::string Messages::{accessor_name(key)}({param_list(params)}) const {{")
        out.append(f"  return {call};")
        out.append("}")
        out.append("")
    for key in CURRENT_LOCALE_KEYS:
        params = by_key[key]
        args = arg_list(params)
        call = (f'FormatMessage(CurrentLocale(), "{key}", {{{args}}})' if params
                else f'FormatMessage(CurrentLocale(), "{key}")')
        out.append(f"std::string {accessor_name(key)}({param_list(params)}) {{")
        out.append(f"  return {call};")
        out.append("}")
        out.append("")
    out += ["}  // namespace kestrava::locales", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--l10n-dir", required=True)
    args = ap.parse_args()
    l10n = Path(args.l10n_dir)
    files = sorted(l10n.glob("*.json"), key=lambda p: p.name)
    en = l10n / "en.json"
    if not en.exists():
        fail("en.json is missing")
    sigs = english_signatures(en)
    out = Path(args.out_dir)
    write_if_changed(out / "catalog_gen.cpp", gen_embedded(files))
    write_if_changed(out / "locales" / "messages.hpp", gen_header(sigs))
    write_if_changed(out / "messages_gen.cpp", gen_source(sigs))


if __name__ == "__main__":
    main()
