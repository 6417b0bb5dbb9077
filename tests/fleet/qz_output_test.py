#!/usr/bin/env python3
"""qz --ndjson and --output through the real qz of one flavour in a 64-bit prefix.

    qz_output_test.py BIN_DIR FLAVOUR PREFIX WORK_DIR
"""

import json
import os
import re
import resource
import shutil
import signal
import sys
import unittest

from fleet_support import ENVELOPE, Prefix, program_entry, read_ndjson, removed_entry

BIN, FLAVOUR, PREFIX, WORK = sys.argv[1:5]
INSTALLER_PROVIDER = "{E16941C2-0CF8-4F83-9D71-18158D805406}"
# A class no provider category holds: qz products --provider refuses it with 3.
UNKNOWN_CLASS = "{0F0E0D0C-0B0A-0908-0706-050403020100}"
PROGRAMS = [program_entry("FleetOne", "Fleet One", "1.0", "Norvane Fleet", size=100),
            program_entry("FleetCafe", "Caf\u00e9 \u2615 \U0001F600 \"quoted\"\ttab", "2.0", "Contoso", view=32),
            program_entry("FleetOld", "Fleet Old", "0.9", "Contoso")]


def envelope_of(line):
    return {k: line[k] for k in ENVELOPE}


def without_envelope(line):
    return {k: v for k, v in line.items() if k not in ENVELOPE}


class QzOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.prefix = Prefix(PREFIX, BIN, FLAVOUR)
        cls.prefix.boot()
        cls.prefix.register_modules()
        # The 32-bit view gets a MachineGuid of its own: qz must still name the 64-bit one.
        cls.prefix.import_registry(
            [l for p in PROGRAMS for l in p] +
            ["[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Cryptography]",
             '"MachineGuid"="00000000-3232-3232-3232-000000000032"', ""], WORK)

    def qz(self, *args, code=0, preexec_fn=None):
        done = self.prefix.qz(*args, preexec_fn=preexec_fn)
        self.assertEqual(done.returncode, code, "qz %s: %s" % (" ".join(args), done.stderr.decode("utf-8", "replace")))
        return done

    def check_run(self, lines):
        """Every line carries the envelope first, the same for the whole run."""
        self.assertTrue(lines)
        first = envelope_of(lines[0])
        for line in lines:
            self.assertEqual(list(line)[:len(ENVELOPE)], list(ENVELOPE))
            self.assertEqual(envelope_of(line), first)
        self.assertEqual(first["schema_version"], 1)
        self.assertRegex(first["collected_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertRegex(first["run_id"], r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        self.assertTrue(first["host"])
        self.assertTrue(first["qz_version"])
        return first

    def test_products_lines_are_the_json_rows_with_the_runs_envelope(self):
        lines = read_ndjson(self.qz("products", "--ndjson").stdout)
        envelope = self.check_run(lines)
        self.assertEqual(envelope["machine_id"], self.prefix.machine_guid(64))
        self.assertNotEqual(envelope["machine_id"], self.prefix.machine_guid(32))
        self.assertEqual([without_envelope(l) for l in lines], json.loads(self.qz("products", "--json").stdout))
        self.assertIn("Caf\u00e9 \u2615 \U0001F600 \"quoted\"\ttab", [l["name"] for l in lines])
        # A new run is a new run_id.
        again = read_ndjson(self.qz("products", "--ndjson").stdout)
        self.assertNotEqual(again[0]["run_id"], envelope["run_id"])

    def test_an_empty_listing_is_an_empty_output(self):
        done = self.qz("products", "--provider", INSTALLER_PROVIDER, "--ndjson")
        self.assertEqual(done.stdout, b"")

    def test_diff_lines_are_the_json_changes_with_the_runs_envelope(self):
        before = os.path.join(WORK, "before.json")
        with open(before, "wb") as f:
            f.write(self.qz("products", "--json").stdout)
        self.prefix.import_registry(removed_entry("FleetOld") +
                                    program_entry("FleetOne", "Fleet One", "1.1", "Norvane Fleet", size=120), WORK)
        try:
            lines = read_ndjson(self.qz("diff", before, "--ndjson", code=1).stdout)
            self.check_run(lines)
            self.assertEqual([without_envelope(l) for l in lines],
                             json.loads(self.qz("diff", before, "--json", code=1).stdout))
            self.assertEqual(sorted(l["change"] for l in lines), ["changed", "removed"])
        finally:
            self.prefix.import_registry([l for p in PROGRAMS for l in p], WORK)

    def test_output_file_holds_what_standard_output_would(self):
        target = os.path.join(WORK, "listing")
        for form in ([], ["--json"], ["--csv"], ["--csv=excel"], ["--ndjson"], ["--columns", "name,version"]):
            with self.subTest(form=form):
                with open(target, "wb") as f:
                    f.write(b"old")
                expected = self.qz("products", *form).stdout
                self.assertEqual(self.qz("products", *form, "--output", target).stdout, b"")
                with open(target, "rb") as f:
                    written = f.read()
                if form == ["--ndjson"]:
                    self.check_run(read_ndjson(written))
                    written, expected = ([without_envelope(l) for l in read_ndjson(d)] for d in (written, expected))
                self.assertEqual(written, expected)
                self.assertEqual(os.listdir(WORK).count("listing"), 1)
                self.assertEqual([n for n in os.listdir(WORK) if n.startswith("listing.")], [])

    def test_a_failure_leaves_the_file_as_it_was(self):
        target = os.path.join(WORK, "kept.ndjson")

        def small_files():
            # Writes beyond 1 KiB fail (EFBIG) instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        cases = [
            ("the write fails", ["products", "--ndjson", "--output", target], 1, small_files, "cannot write"),
            ("the write of a diff fails", ["diff", os.path.join(WORK, "before-diff.json"), "--ndjson",
                                           "--output=" + target], 8, small_files, "cannot write"),
            ("the listing fails", ["products", "--provider", UNKNOWN_CLASS, "--ndjson", "--output", target], 3,
             None, "left as it was"),
            ("a bad command line", ["products", "--ndjson", "--json", "--output", target], 2, None, "left as it was"),
            ("no file named", ["products", "--output"], 2, None, "--output needs a file"),
            ("its folder is missing", ["products", "--output", os.path.join(WORK, "none", "x")], 1, None,
             "cannot create"),
        ]
        with open(os.path.join(WORK, "before-diff.json"), "w") as f:
            f.write("[]")
        for name, args, code, preexec, message in cases:
            with self.subTest(name):
                with open(target, "wb") as f:
                    f.write(b"the last complete listing\n")
                with self.prefix.server_held():
                    done = self.qz(*args, code=code, preexec_fn=preexec)
                self.assertIn(message, done.stderr.decode("utf-8", "replace"))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"the last complete listing\n")
                self.assertEqual([n for n in os.listdir(WORK) if re.match(r"kept\.ndjson\..", n)], [])
        self.assertFalse(os.path.exists(os.path.join(WORK, "none")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
