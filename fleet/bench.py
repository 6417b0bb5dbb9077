#!/usr/bin/env python3
"""The fleet's figures, on clusters of the benchmark's own (build/fleet-bench/), stopped at
the end:

- the load: fleet/load.py against a bare `clickhouse-client --query "INSERT ... FORMAT
  JSONEachRow"` of the same lines into the same two-shard cluster, in rows per second;
- each documented query at several sizes, on one server and on the two-shard cluster.

    python3 fleet/bench.py [--load-rows N] [--sizes 10000,100000,1000000] [--repeat N]

The lines to load are made on the fly from the sample files' real lines, one machine per
run; the larger sizes for the queries are made by the servers themselves.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import fleetdb  # noqa: E402
from query import QUERIES, sql  # noqa: E402

CLUSTER_SCRIPT = os.path.join(SOURCE, "scripts", "fleet-cluster.sh")

# Each size's rows: 20 products a run, two runs a machine (the later one is "now"), a
# change for every tenth row.
PRODUCTS_PER_RUN = 20
# A machine's programs in the loaded files: a fleet's machines have dozens to hundreds.
PRODUCTS_PER_LOADED_RUN = 60
GENERATED_PRODUCTS = (
    "INSERT INTO products (schema_version, host, host_fqdn, machine_id, collected_at, run_id, qz_version,"
    " provider, provider_clsid, name, version, publisher, source, scope, `view`, product_id, product_id_kind,"
    " provider_key, system_component, `update`, providers)"
    " SELECT 1, concat('PC-', toString(m)), NULL, toString(cityHash64(m)),"
    " concat('2027-01-0', toString(4 + r), 'T08:', toString(10 + m % 50), ':00.000Z'),"
    " concat('{run-', toString(m), '-', toString(r), '}'), '1.0.0', 'Uninstall registry',"
    " '{B8BE3B78-2EC0-4685-B720-AB6E8351AF20}', concat('Product ', toString(p)),"
    " concat(toString(1 + p % 4), '.', toString((m + p) % 13), '.', toString(r)),"
    " if(p % 3 = 0, 'Norvane Fleet', 'Contoso'), 'uninstall', 'machine', 64, concat('P', toString(p)),"
    " 'uninstall_key', concat('HKLM\\\\64\\\\P', toString(p)), 0, 0, ['Uninstall registry']"
    " FROM (SELECT intDiv(number, PER_MACHINE) AS m, intDiv(number, PER_RUN) % 2 AS r,"
    " number % PER_RUN AS p FROM numbers(ROWS))")
GENERATED_CHANGES = (
    "INSERT INTO changes (schema_version, host, machine_id, collected_at, run_id, qz_version, change, name,"
    " provider, provider_clsid, product_id, providers, changed_fields, version_before, version_after)"
    " SELECT 1, concat('PC-', toString(m)), toString(cityHash64(m)),"
    " concat('2027-01-05T08:', toString(10 + m % 50), ':00.000Z'),"
    " concat('{diff-', toString(m), '}'), '1.0.0', 'changed', concat('Product ', toString(p)),"
    " 'Uninstall registry', '{B8BE3B78-2EC0-4685-B720-AB6E8351AF20}', concat('P', toString(p)),"
    " ['Uninstall registry'], ['version'], concat('1.', toString(p), '.0'), concat('1.', toString(p), '.1')"
    " FROM (SELECT intDiv(number, 2) AS m, number % PER_RUN AS p FROM numbers(ROWS))")
# The loader as it runs by default, and with one insert at a time as the bare insert has.
LOADER_STREAMS = (1, 2)
QUERY_PARAMETERS = {
    "machines-with-product": {"product": "Product 3"},
    "machines-below-version": {"product": "P4", "version": "1.6"},
    "changes-since": {"since": "2027-01-05 08:30:00"},
    "latest-snapshot": {},
    "products-by-publisher": {"publisher": "Norvane Fleet"},
}


class BenchCluster:
    def __init__(self, folder, shards, port):
        self.folder, self.shards, self.port = folder, shards, port

    def __enter__(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        env = dict(os.environ, FLEET_PORT=str(self.port), FLEET_SHARDS=str(self.shards))
        subprocess.run([CLUSTER_SCRIPT, "start", self.folder], env=env, check=True, stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run([CLUSTER_SCRIPT, "stop", self.folder], check=False)
        shutil.rmtree(self.folder, ignore_errors=True)

    def query(self, text, *options):
        return fleetdb.run_query("127.0.0.1", self.port, text, *options)

    def empty(self):
        for n in range(self.shards):
            for table in ("products_local", "changes_local"):
                fleetdb.run_query("127.0.0.1", self.port + 2 * n, "TRUNCATE TABLE " + table)

    def timed(self, text):
        """The server's time for a query, as clickhouse-client --time gives it, in seconds."""
        done = subprocess.run(fleetdb.client_command("127.0.0.1", self.port, "--time", "--format", "Null",
                                                     "--query", text),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        return float(done.stderr.decode().strip().splitlines()[-1])


def make_load_folder(folder, rows):
    """Files of one run of PRODUCTS_PER_LOADED_RUN products each, made from the sample's
    product lines: each a product of its own (name, product_id and key numbered), each run
    with an envelope of its own."""
    products = []
    sample = os.path.join(HERE, "sample")
    for name in sorted(os.listdir(sample)):
        if name.endswith("-products.ndjson"):
            with open(os.path.join(sample, name), encoding="utf-8") as f:
                products += [json.loads(l) for l in f]
    templates = []
    for start in range(0, len(products)):
        lines = []
        for k in range(PRODUCTS_PER_LOADED_RUN):
            p = products[(start + k) % len(products)]
            lines.append(dict(p, name="%s %d" % (p["name"], k), product_id="%s-%d" % (p["product_id"], k),
                              provider_key="%s-%d" % (p["provider_key"], k)))
        templates.append(lines)
    os.makedirs(folder, exist_ok=True)
    written = run = 0
    while written < rows:
        lines = templates[run % len(templates)]
        machine = str(uuid.UUID(int=run + 1))
        envelope = {"host": "PC-%06d" % run, "host_fqdn": None, "machine_id": machine, "run_id": "{%s}" % str(uuid.uuid4()).upper(),
                    "collected_at": "2027-01-04T08:%02d:%02d.000Z" % (run // 60 % 60, run % 60)}
        text = "".join(json.dumps(dict(l, **envelope), ensure_ascii=False) + "\n" for l in lines)
        with open(os.path.join(folder, "run-%06d.ndjson" % run), "w", encoding="utf-8") as f:
            f.write(text)
        written += len(lines)
        run += 1
    return written


def bench_load(cluster, folder, rows, repeat):
    bare, loader = [], [[] for _ in LOADER_STREAMS]
    for _ in range(repeat):
        cluster.empty()
        start = time.perf_counter()
        cat = subprocess.Popen(["find", folder, "-name", "*.ndjson", "-exec", "cat", "{}", "+"], stdout=subprocess.PIPE)
        subprocess.run(fleetdb.client_command("127.0.0.1", cluster.port, "--insert_distributed_sync=1",
                                              "--input_format_skip_unknown_fields=1", "--query",
                                              "INSERT INTO products FORMAT JSONEachRow"), stdin=cat.stdout, check=True)
        cat.wait()
        bare.append(time.perf_counter() - start)
        assert int(cluster.query("SELECT count() FROM products")) == rows
        for streams, times in zip(LOADER_STREAMS, loader):
            cluster.empty()
            start = time.perf_counter()
            subprocess.run([sys.executable, os.path.join(HERE, "load.py"), folder, "--port", str(cluster.port),
                            "--streams", str(streams)], check=True, stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
            assert int(cluster.query("SELECT count() FROM products")) == rows
    return statistics.median(bare), [statistics.median(t) for t in loader]


def generated(text, rows):
    return (text.replace("PER_MACHINE", str(2 * PRODUCTS_PER_RUN)).replace("PER_RUN", str(PRODUCTS_PER_RUN))
            .replace("ROWS", str(rows)))


def bench_queries(one, two, sizes, repeat):
    results = {}
    for rows in sizes:
        for cluster in (one, two):
            cluster.empty()
            cluster.query(generated(GENERATED_PRODUCTS, rows), "--insert_distributed_sync=1")
            cluster.query(generated(GENERATED_CHANGES, rows // 10), "--insert_distributed_sync=1")
            for name in QUERIES:
                text = sql(name, QUERY_PARAMETERS[name])
                cluster.timed(text)  # the caches warm
                results[(rows, cluster.shards, name)] = statistics.median(cluster.timed(text) for _ in range(repeat))
    return results


def main():
    parser = argparse.ArgumentParser(description="The fleet's load and query figures.")
    parser.add_argument("--load-rows", type=int, default=200_000)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--port", type=int, default=19200, help="the first port of the benchmark's clusters")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    work = os.path.join(SOURCE, "build", "fleet-bench")
    with BenchCluster(os.path.join(work, "two"), 2, args.port) as two, \
            BenchCluster(os.path.join(work, "one"), 1, args.port + 4) as one:
        folder = os.path.join(work, "load")
        shutil.rmtree(folder, ignore_errors=True)
        rows = make_load_folder(folder, args.load_rows)
        bare, loader = bench_load(two, folder, rows, min(args.repeat, 3))
        shutil.rmtree(folder, ignore_errors=True)
        print("## The load: %d product rows, two shards (median of %d)\n" % (rows, min(args.repeat, 3)))
        print("| Way in | Seconds | Rows/s |\n|---|---|---|")
        print("| bare `clickhouse-client --query \"INSERT ... FORMAT JSONEachRow\"` | %.2f | %.0f |" % (bare, rows / bare))
        for streams, seconds in zip(LOADER_STREAMS, loader):
            print("| `fleet/load.py --streams %d` | %.2f | %.0f |" % (streams, seconds, rows / seconds))
        print("\nloader / bare: " + ", ".join("%.2f with %d stream%s" % (seconds / bare, streams, "" if streams == 1 else "s")
                                            for streams, seconds in zip(LOADER_STREAMS, loader)) + "\n")
        results = bench_queries(one, two, sizes, args.repeat)
        print("## The queries: server time in ms (median of %d), one server and two shards\n" % args.repeat)
        print("| Query | " + " | ".join("%d rows: one / two (ratio)" % r for r in sizes) + " |")
        print("|---|" + "---|" * len(sizes))
        for name in QUERIES:
            cells = []
            for r in sizes:
                a, b = results[(r, 1, name)], results[(r, 2, name)]
                cells.append("%.1f / %.1f (%.2f)" % (a * 1000, b * 1000, b / a if a else float("nan")))
            print("| `%s` | %s |" % (name, " | ".join(cells)))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
