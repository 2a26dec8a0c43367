#!/usr/bin/env python3
"""Writes the manifest test vectors: for each NAME, NAME.json (the manifest), NAME.hashinput.hex
(the exact bytes that are hashed, as hex) and NAME.sha256 (the digest).

The recipe, written out independently of the C++ code so a peer implementation can check itself:

  hash input = prefix, then each text of the field list as a 4-byte little-endian byte count
               followed by its UTF-8 bytes (no terminator)
  prefix     = b"kestrava/quick-transfer/batch/v1\\0" for a batch manifest,
               b"kestrava/quick-transfer/v1\\0" for every other one (also for items inside a batch)
  field list = transferId, itemId, kind, name, decimal sizeBytes, sha256
               batch:  + decimal item count, then each item's own digest (64 hex characters)
               folder: + decimal entry count, then per entry: path, "directory" or "file",
                         decimal sizeBytes
  digest     = SHA-256 of the hash input as 64 lower-case hex digits

Decimal numbers have no sign, leading zeros or separators. Texts are used exactly as they stand
in the JSON (no trimming, case folding or normalisation).

Run from this folder: python3 make_vectors.py
"""
import hashlib
import json
import struct

ITEM_PREFIX = b"kestrava/quick-transfer/v1\0"
BATCH_PREFIX = b"kestrava/quick-transfer/batch/v1\0"


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def field(text: str) -> bytes:
    raw = text.encode("utf-8")
    return struct.pack("<I", len(raw)) + raw


def hash_input(m: dict) -> bytes:
    prefix = BATCH_PREFIX if m["kind"] == "batch" else ITEM_PREFIX
    fields = [m["transferId"], m["itemId"], m["kind"], m["name"], str(m["sizeBytes"]), m["sha256"]]
    if m["kind"] == "batch":
        fields.append(str(len(m["items"])))
        fields += [digest(item) for item in m["items"]]
    if m["kind"] == "folder":
        fields.append(str(len(m["folderEntries"])))
        for e in m["folderEntries"]:
            fields += [e["path"], "directory" if e["directory"] else "file", str(e["sizeBytes"])]
    return prefix + b"".join(field(f) for f in fields)


def digest(m: dict) -> str:
    return sha(hash_input(m))


def item(transfer_id, item_id, kind, name, content: bytes, entries=None):
    m = {"transferId": transfer_id, "itemId": item_id, "kind": kind, "name": name,
         "sizeBytes": len(content), "sha256": sha(content)}
    if entries is not None:
        m["folderEntries"] = entries
    return m


def folder(transfer_id, item_id, name, listing):
    """listing: (path, None) for a directory, (path, bytes) for a file, in order."""
    entries, content = [], b""
    for path, data in listing:
        entries.append({"path": path, "directory": data is None,
                        "sizeBytes": 0 if data is None else len(data)})
        content += data or b""
    return item(transfer_id, item_id, "folder", name, content, entries), content


def main():
    vectors = {}
    report = b"%PDF-1.7 quarterly report\n" * 3
    vectors["single_file"] = item("3b241101-e2bb-4255-8caf-4136c566a962", "item-0", "file",
                                  "report.pdf", report)

    text = "Hello from Kestrava \u2713\nSecond line".encode("utf-8")
    vectors["text"] = item("5f1d7c2a-9e34-4b8d-a0c6-21e7f3b9d458", "item-0", "text",
                           "Shared text", text)

    listing = [
        ("2024", None),
        ("2024/beach.jpg", b"\xff\xd8\xff\xe0 beach"),
        ("2024/\u00dcber", None),
        ("2024/\u00dcber/notes.txt", "caf\u00e9 notes".encode("utf-8")),
        ("empty", None),
        ("readme.md", b"# Holiday\n"),
    ]
    vectors["folder_nested"], folder_content = folder(
        "a8e0c4f2-6b1d-4e3a-9f57-0d2c8b6e1a34", "item-0", "Holiday Photos", listing)

    vectors["folder_empty"] = item("c2d4e6f8-0a1b-4c3d-8e5f-7a9b1c3d5e7f", "item-0", "folder",
                                   "Empty", b"", [])

    # A batch as this sender builds it: item-%d ids, header "batch" and "%d items".
    nfd_name = "Cafe\u0301 menu.pdf"  # kept decomposed: names enter the hash as received
    menu = b"menu of the day"
    chat = "Meet at 7? \U0001f600".encode("utf-8")
    b_file = item("0e6f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b", "item-0", "file", nfd_name, menu)
    b_text = item("1f2a3b4c-5d6e-4f70-9182-a3b4c5d6e7f8", "item-1", "text", "Shared text", chat)
    b_folder, b_folder_content = folder("2a3b4c5d-6e7f-4a8b-9c0d-e1f2a3b4c5d6", "item-2", "Holiday Photos",
                                        listing)
    items = [b_file, b_text, b_folder]
    whole = menu + chat + b_folder_content
    vectors["batch_mixed"] = {"transferId": "7d9e1f3a-5b7c-4d9e-8f1a-3b5c7d9e1f3a", "itemId": "batch",
                              "kind": "batch", "name": "3 items", "sizeBytes": len(whole),
                              "sha256": sha(whole), "items": items}

    for name, m in vectors.items():
        with open(f"{name}.json", "w", encoding="utf-8") as f:
            json.dump(m, f, ensure_ascii=False, indent=2)
            f.write("\n")
        with open(f"{name}.hashinput.hex", "w") as f:
            f.write(hash_input(m).hex() + "\n")
        with open(f"{name}.sha256", "w") as f:
            f.write(digest(m) + "\n")


if __name__ == "__main__":
    main()
