"""Checks one side's `kestrava history --json` after an interoperation case.

history_check.py FILE in|out STARTED_MS [SAVED]: exactly one completed record of that direction,
updated between STARTED_MS and now (the two builds share this machine's clock, so a time stamp
written wrongly by either shows here), and for an inbound record a folder item saved at SAVED.
"""
import json
import sys
import time

path, direction, started, saved = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
with open(path, encoding="utf-8") as f:
    records = json.load(f)
now = int(time.time() * 1000)
ok = [r for r in records
      if r["state"] == "COMPLETED" and r["outbound"] == (direction == "out")
      and started - 2000 <= r["updatedAtMilli"] <= now + 2000]
if len(ok) != 1:
    sys.exit(f"want one completed {direction} record stamped within the run, got {len(ok)} "
             f"of {len(records)}")
if saved and saved[0]:
    folders = [i.get("savedPath") for i in ok[0]["items"] if i["kind"] == "folder"]
    if folders != [saved[0]]:
        sys.exit(f"folder saved as {folders!r}, want {saved[0]!r}")
