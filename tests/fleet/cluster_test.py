#!/usr/bin/env python3
"""The fleet on a two-shard cluster: a simulated fleet of machines whose snapshots are
real qz runs, varied per machine, loaded with the loader and asked with the documented
queries; every answer against one computed here from the same files with the json module.

    cluster_test.py CASE SNAPSHOT_DIR WORK_DIR
CASE: queries, retry, stopped-shard, bad-lines.
"""

import datetime
import json
import os
import random
import re
import shutil
import stat
import sys
import unittest
import uuid

from fleet_support import SOURCE, Cluster
from query import QUERIES

CASE, SNAPSHOTS, WORK = sys.argv[1:4]
MACHINES = 1000
START = datetime.datetime(2027, 1, 4, 8, 0, 0)


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(json.dumps(line, ensure_ascii=False) + "\n" for line in lines))


def simulate_fleet(folder, machines):
    """Each machine: a run before and after, and the diff between them, from one prefix's
    real runs, with its own host, machine_id, run ids, times and versions (a number
    appended, the same on both sides of a change), and one product removed between the
    runs on some machines."""
    templates = sorted(os.listdir(SNAPSHOTS))
    os.makedirs(folder, exist_ok=True)
    for m in range(machines):
        source = os.path.join(SNAPSHOTS, templates[m % len(templates)])
        rng = random.Random(m)
        # A machine without a MachineGuid now and then: the host stands for it.
        machine_id = None if m % 97 == 5 else str(uuid.UUID(int=rng.getrandbits(128), version=4))
        host = "PC-%04d" % m
        fqdn = host.lower() + ".corp.example" if m % 2 else None
        patch = rng.randint(0, 20)

        def versioned(v):
            return None if v is None else "%s.%d" % (v, patch)

        def envelope(line, moment):
            line.update(host=host, host_fqdn=fqdn, machine_id=machine_id, collected_at=iso(moment))

        before, after = read_lines(os.path.join(source, "before.ndjson")), read_lines(os.path.join(source, "after.ndjson"))
        changes = read_lines(os.path.join(source, "diff.ndjson"))
        first = START + datetime.timedelta(seconds=m, milliseconds=rng.randint(0, 999))
        second = first + datetime.timedelta(days=1)
        changed_ids = {c["product_id"] for c in changes}
        after_ids = {p["product_id"] for p in after}
        removable = [p for p in before if p["product_id"] not in changed_ids and p["product_id"] in after_ids]
        if removable and rng.random() < 0.3:
            gone = rng.choice(removable)
            after = [p for p in after if p["product_id"] != gone["product_id"]]
            removal = {}
            for key in changes[0]:
                if key.endswith("_before"):
                    removal[key] = gone.get(key[:-len("_before")])
                elif key.endswith("_after"):
                    removal[key] = None
                else:
                    removal[key] = gone.get(key, changes[0][key])
            changes.append(dict(removal, change="removed", changed_fields=[]))
        for name, lines, moment, members in (("1-products", before, first, ("version",)),
                                              ("2-products", after, second, ("version",)),
                                              ("3-diff", changes, second, ("version_before", "version_after"))):
            run_id = "{%s}" % str(uuid.UUID(int=rng.getrandbits(128), version=4)).upper()
            for line in lines:
                envelope(line, moment)
                line["run_id"] = run_id
                for member in members:
                    line[member] = versioned(line[member])
            write_lines(os.path.join(folder, "%s-%s.ndjson" % (host, name)), lines)


def fleet_lines(folder):
    """Every line of the folder's files, parsed, with the file it came from."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".ndjson"):
            lines += [dict(l, _file=name) for l in read_lines(os.path.join(folder, name))]
    return lines


# The answers, computed from the lines alone.
def machine_of(line):
    return line["machine_id"] if line["machine_id"] is not None else line["host"]


def latest_products(lines):
    runs = {}
    for line in lines:
        if "change" not in line:
            key = machine_of(line)
            if key not in runs or (line["collected_at"], line["run_id"]) > runs[key]:
                runs[key] = (line["collected_at"], line["run_id"])
    latest = {run_id for _, run_id in runs.values()}
    return [l for l in lines if "change" not in l and l["run_id"] in latest]


def version_key(text):
    return [int(p) if re.fullmatch(r"[0-9]+", p) and int(p) < 2 ** 32 else 0 for p in text.split(".")]


def with_product(lines, product):
    return [l for l in latest_products(lines) if product in (l["name"], l["product_id"])]


def distinct(rows):
    return sorted({json.dumps(r, sort_keys=True) for r in rows})


def expected(name, lines, **p):
    if name == "machines-with-product":
        return distinct({"machine": machine_of(l), "host": l["host"], "name": l["name"], "version": l["version"]}
                        for l in with_product(lines, p["product"]))
    if name == "machines-below-version":
        return distinct({"machine": machine_of(l), "host": l["host"], "name": l["name"], "version": l["version"]}
                        for l in with_product(lines, p["product"])
                        if l["version"] is not None and version_key(l["version"]) < version_key(p["version"]))
    if name == "changes-since":
        since = datetime.datetime.strptime(p["since"], "%Y-%m-%d %H:%M:%S")
        return sorted(json.dumps({"collected_at": l["collected_at"], "machine": machine_of(l), "host": l["host"],
                                  "change": l["change"], "name": l["name"], "version_before": l["version_before"],
                                  "version_after": l["version_after"]}, sort_keys=True)
                      for l in lines if "change" in l and
                      datetime.datetime.strptime(l["collected_at"][:19], "%Y-%m-%dT%H:%M:%S") >= since)
    if name == "latest-snapshot":
        counts = {}
        for l in latest_products(lines):
            key = (machine_of(l), l["host"], l["run_id"], l["collected_at"])
            counts[key] = counts.get(key, 0) + 1
        return sorted(json.dumps({"machine": k[0], "host": k[1], "run_id": k[2], "collected_at": k[3],
                                  "products": n}, sort_keys=True) for k, n in counts.items())
    if name == "products-by-publisher":
        machines = {}
        for l in latest_products(lines):
            if l["publisher"] == p["publisher"]:
                machines.setdefault((l["name"], l["version"]), set()).add(machine_of(l))
        return sorted(json.dumps({"name": k[0], "version": k[1], "machines": len(v)}, sort_keys=True)
                      for k, v in machines.items())
    raise KeyError(name)


def stored_value(value):
    """A member as its column gives it back: true and false as 1 and 0, a number in a
    text column as text."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, list):
        return [stored_value(v) for v in value]
    return value


def answered(rows):
    # JSONEachRow gives 64-bit counts as text.
    for row in rows:
        for key in ("products", "machines"):
            if key in row:
                row[key] = int(row[key])
    return sorted(json.dumps(r, sort_keys=True) for r in rows)


class FleetCluster(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(WORK, CASE)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.cluster = Cluster(os.path.join(self.work, "cluster")).start()
        self.addCleanup(self.cluster.stop)

    def load(self, folder, code=0, *options, env=None):
        status, out, err = self.cluster.load(folder, *options, env=env)
        self.assertEqual(status, code, out + err)
        return out, err

    def assert_whole(self, lines):
        """Each run's rows once, nothing else: per run as many rows as lines."""
        for table in ("products", "changes"):
            want = {}
            for l in lines:
                if ("change" in l) == (table == "changes"):
                    want[l["run_id"]] = want.get(l["run_id"], 0) + 1
            self.assertEqual(self.cluster.run_counts(table), want, table)

    def test_queries(self):
        folder = os.path.join(self.work, "fleet")
        simulate_fleet(folder, MACHINES)
        lines = fleet_lines(folder)
        out, _ = self.load(folder)
        self.assertIn("%d runs loaded" % (3 * MACHINES), out)
        self.assert_whole(lines)
        # Both shards hold rows, and together all of them.
        shard_rows = [int(self.cluster.client("SELECT count() FROM products_local", port)) for port in
                      self.cluster.shard_ports()]
        self.assertTrue(all(n > 0 for n in shard_rows), shard_rows)
        self.assertEqual(sum(shard_rows), sum("change" not in l for l in lines))
        # Every machine's rows on one shard: what "latest" relies on.
        per_shard = [set(self.cluster.client("SELECT DISTINCT machine FROM products_local", port).split())
                     for port in self.cluster.shard_ports()]
        self.assertEqual(per_shard[0] & per_shard[1], set())

        # Every member with a column comes back as the line holds it.
        for table in ("products", "changes"):
            with self.subTest("the rows of " + table):
                stored = [json.loads(r) for r in self.cluster.client(
                    "SELECT * FROM %s FORMAT JSONEachRow" % table, None,
                    "--output_format_json_quote_64bit_integers=0").splitlines()]
                columns = set(stored[0])
                self.assertEqual(sorted(json.dumps(r, sort_keys=True) for r in stored),
                                 sorted(json.dumps({k: stored_value(l[k]) for k in columns}, sort_keys=True)
                                        for l in lines if ("change" in l) == (table == "changes")))

        since = START + datetime.timedelta(days=1, seconds=MACHINES // 2)
        cases = [
            ("machines-with-product", {"product": "QZ Fleet Common"}),
            ("machines-with-product", {"product": "FleetEditor"}),
            ("machines-with-product", {"product": "Caf\u00e9 Notes \u2615"}),
            ("machines-with-product", {"product": "Nothing Like It"}),
            ("machines-below-version", {"product": "QZ Fleet Common", "version": "2.4.1.10"}),
            ("machines-below-version", {"product": "Fleet Editor", "version": "5.1"}),
            ("changes-since", {"since": since.strftime("%Y-%m-%d %H:%M:%S")}),
            ("changes-since", {"since": "2020-01-01 00:00:00"}),
            ("latest-snapshot", {}),
            ("products-by-publisher", {"publisher": "Norvane Fleet"}),
            ("products-by-publisher", {"publisher": "Contoso"}),
        ]
        for name, parameters in cases:
            with self.subTest(name, **parameters):
                want = expected(name, lines, **parameters)
                self.assertEqual(answered(self.cluster.query(name, **parameters)), want)
        # The README shows each query as it is run.
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read().split("## A fleet", 1)[1]
        for name, (parameters, _, _) in QUERIES.items():
            self.assertRegex(readme, r"python3 fleet/query\.py %s%s\n" % (
                name, "".join(r" %s=('[^'\n]*'|\S+)" % p for p in parameters)))
        # The cases tell something: the answers that should hold rows do.
        self.assertGreater(len(expected("machines-below-version", lines, product="QZ Fleet Common",
                                        version="2.4.1.10")), 10)
        self.assertEqual(len(expected("latest-snapshot", lines)), MACHINES)

    def test_retry(self):
        folder = os.path.join(self.work, "fleet")
        simulate_fleet(folder, 50)
        self.load(folder)
        out, _ = self.load(folder)
        self.assertIn("0 runs loaded (0 lines), 150 already loaded", out)
        # New files beside the loaded ones: only they are added.
        simulate_fleet(os.path.join(self.work, "more"), 60)
        for name in os.listdir(os.path.join(self.work, "more")):
            if name >= "PC-0050":
                shutil.copy(os.path.join(self.work, "more", name), folder)
        out, _ = self.load(folder)
        self.assertIn("30 runs loaded", out)
        self.assert_whole(fleet_lines(folder))

    def test_stopped_shard(self):
        folder = os.path.join(self.work, "fleet")
        simulate_fleet(folder, 300)
        # Products only, one insert at a time: the second insert starts once the first is
        # fed, so it alone sees the shard stop.
        for name in os.listdir(folder):
            if name.endswith("-diff.ndjson"):
                os.remove(os.path.join(folder, name))
        lines = fleet_lines(folder)
        # A clickhouse-client ahead on PATH: the second insert waits for the first to end
        # (its process gone, or a zombie), then stops shard 2 and goes on.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        wrapper = os.path.join(bin_dir, "clickhouse-client")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$*\" in *INSERT*)\n"
                    "  n=$(($(cat %(dir)s/inserts 2>/dev/null || echo 0) + 1)); echo $n >%(dir)s/inserts\n"
                    "  if [ $n -eq 1 ]; then echo $$ >%(dir)s/first; else\n"
                    "    p=/proc/$(cat %(dir)s/first)/status\n"
                    "    while [ -e $p ] && ! grep -q '^State:.*Z' $p; do sleep 0.05; done\n"
                    "    [ -e %(dir)s/stopped ] || { %(script)s stop-shard 2 %(cluster)s; : >%(dir)s/stopped; }\n"
                    "  fi ;;\n"
                    "esac\n"
                    "exec /usr/bin/clickhouse-client \"$@\"\n" % {
                        "dir": bin_dir, "script": os.path.join(SOURCE, "scripts", "fleet-cluster.sh"),
                        "cluster": self.cluster.folder})
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        _, err = self.load(folder, 1, "--batch-rows", "1000", "--streams", "1", env=env)
        self.cluster.shard("start-shard", 2)
        present = set(self.cluster.run_counts("products"))
        named = set(re.findall(r"not loaded: run (\{[0-9A-F-]+\})", err))
        # The first insert's runs made it, the others are each named, and nothing else is.
        self.assertTrue(present and named, err)
        self.assertEqual(named, {l["run_id"] for l in lines} - present)
        out, _ = self.load(folder)
        self.assertIn("%d runs loaded" % len(named), out)
        self.assert_whole(lines)

    def test_bad_lines(self):
        folder = os.path.join(self.work, "fleet")
        simulate_fleet(folder, 20)
        files = sorted(os.listdir(folder))
        good_line = read_lines(os.path.join(folder, files[0]))[0]
        no_envelope = {k: v for k, v in good_line.items() if k != "machine_id"}
        cases = [  # file spoiled, its line 2 replaced by
            ("not JSON", files[0], '{"schema_version": 1, "host": '),
            ("an unknown schema_version", files[3], json.dumps(dict(good_line, schema_version=99))),
            ("no envelope", files[6], json.dumps(no_envelope)),
            ("a run_id that is no GUID", files[9], json.dumps(dict(good_line, run_id="run 1"))),
            ("not an object", files[12], "[1, 2]"),
        ]
        spoiled = {}
        for _, name, text in cases:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                file_lines = f.read().splitlines()
            spoiled[name] = json.loads(file_lines[0])["run_id"]
            file_lines.insert(1, text)
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(file_lines) + "\n")
        _, err = self.load(folder, 3)
        for reason, name, _ in cases:
            with self.subTest(reason):
                self.assertIn("%s:2: " % os.path.join(folder, name), err)
        present = set(self.cluster.run_counts("products")) | set(self.cluster.run_counts("changes"))
        self.assertEqual(present & set(spoiled.values()), set())
        self.assert_whole([l for name in files if name not in spoiled
                           for l in read_lines(os.path.join(folder, name))])


if __name__ == "__main__":
    test = {"queries": "test_queries", "retry": "test_retry", "stopped-shard": "test_stopped_shard",
            "bad-lines": "test_bad_lines"}[CASE]
    unittest.main(argv=[sys.argv[0], "FleetCluster." + test], verbosity=1)
