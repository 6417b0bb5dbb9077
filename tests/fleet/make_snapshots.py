#!/usr/bin/env python3
"""Real qz runs for the simulated fleet: in each of a few prefixes, with programs of its
own installed, `qz products --ndjson` before and after programs were installed, removed
and upgraded, and `qz diff --ndjson` between the two. The fleet tests vary these per
machine.

    make_snapshots.py BIN_DIR FLAVOUR OUT_DIR PREFIX...
"""

import os
import shutil
import sys

from fleet_support import UNINSTALL_KEY, UNINSTALL_KEY32, Prefix, program_entry, removed_entry

COMMON = ("QZFleetCommon", "QZ Fleet Common")
PUBLISHER = "Norvane Fleet"

# Per prefix: the programs before the first run, and the registry changes before the second.
MACHINES = [
    ([program_entry(COMMON[0], COMMON[1], "2.1.0", PUBLISHER, size=900),
      program_entry("FleetEditor", "Fleet Editor", "5.0", PUBLISHER),
      program_entry("OldViewer", "Old Viewer", "3.2", "Contoso", view=32)],
     [removed_entry("OldViewer", view=32), program_entry("FleetAgent", "Fleet Agent", "1.0", PUBLISHER),
      program_entry("FleetEditor", "Fleet Editor", "5.1", PUBLISHER)]),
    ([program_entry(COMMON[0], COMMON[1], "2.4.1", PUBLISHER, size=950),
      program_entry("CafeNotes", "Café Notes \u2615", "1.0", "Contoso"),
      program_entry("JapaneseTool", "\u65e5\u672c\u8a9e\u30c4\u30fc\u30eb", "0.9", "Contoso", view=32),
      program_entry("FleetEditor", "Fleet Editor", "4.9", PUBLISHER, size=10)],
     [program_entry("FleetEditor", "Fleet Editor", "5.0", PUBLISHER, size=12),
      program_entry("FleetAgent", "Fleet Agent", "1.1", PUBLISHER)]),
    ([program_entry(COMMON[0], COMMON[1], "3.0.0", PUBLISHER),
      program_entry("Reporter", "Fleet Reporter", "1.0.0", PUBLISHER, view=32),
      program_entry("Legacy", "Legacy Suite", "7", "Contoso")],
     [removed_entry(COMMON[0]), removed_entry("Legacy"),
      program_entry("FleetEditor", "Fleet Editor", "5.1", PUBLISHER)]),
]


def snapshot(prefix, out, name):
    for form in ("--ndjson", "--json"):
        done = prefix.qz("products", form)
        if done.returncode != 0:
            raise SystemExit("make_snapshots: qz products %s in %s ended with %d: %s" % (
                form, prefix.path, done.returncode, done.stderr.decode("utf-8", "replace")))
        with open(os.path.join(out, name + (".ndjson" if form == "--ndjson" else ".json")), "wb") as f:
            f.write(done.stdout)


def main():
    bin_dir, flavour, out, prefixes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    shutil.rmtree(out, ignore_errors=True)
    for n, (path, (before, changes)) in enumerate(zip(prefixes, MACHINES)):
        prefix = Prefix(path, bin_dir, flavour)
        machine_out = os.path.join(out, "machine%d" % n)
        os.makedirs(machine_out)
        prefix.boot()
        prefix.register_modules()
        # The prefix's own programs only: none of an earlier run.
        prefix.import_registry(["[-%s]" % UNINSTALL_KEY, "[-%s]" % UNINSTALL_KEY32, ""], machine_out)
        prefix.import_registry([l for p in before for l in p], machine_out)
        snapshot(prefix, machine_out, "before")
        prefix.import_registry([l for p in changes for l in p], machine_out)
        snapshot(prefix, machine_out, "after")
        done = prefix.qz("diff", os.path.join(machine_out, "before.json"), os.path.join(machine_out, "after.json"),
                         "--ndjson")
        if done.returncode != 1:
            raise SystemExit("make_snapshots: qz diff found no changes in %s (%d)" % (path, done.returncode))
        with open(os.path.join(machine_out, "diff.ndjson"), "wb") as f:
            f.write(done.stdout)
        os.remove(os.path.join(machine_out, "import.reg"))
    print("make_snapshots: %d machines' snapshots in %s" % (len(prefixes), out))


if __name__ == "__main__":
    main()
