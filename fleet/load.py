#!/usr/bin/env python3
"""Loads the NDJSON files that a collector dropped in a folder (`qz products --ndjson`,
`qz diff --ndjson`, one run per file) into the fleet's cluster.

    python3 fleet/load.py FOLDER [--host HOST] [--port PORT] [--batch-rows N]

Every *.ndjson file of FOLDER is read; each line must be a JSON object with the envelope
of a known schema version. A run (its run_id) loads whole or not at all: a bad line names
its file and line number, and no line of its file's runs loads; the other runs do. A run
already in the cluster is not loaded again, so a load can be retried over the same files.
All rows of a run go to one shard in one block, which a shard writes whole or not at all.

Exit codes: 0 every run loaded (or was loaded before); 1 a run could not be loaded (the
cluster could not be reached, or an insert failed: each run left out is named); 2 a bad
command line or folder; 3 bad lines (named), the other runs loaded.
"""

import argparse
import json
import multiprocessing
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleetdb  # noqa: E402

# Rows per insert: below clickhouse-client's block size, so that one insert is one block.
BATCH_ROWS = 500_000
RUN_ID = fleetdb.ENVELOPE_MEMBERS.index("run_id")


class Run:
    def __init__(self, table, envelope, path, line_number):
        self.table, self.envelope, self.path, self.first_line = table, envelope, path, line_number
        self.lines = []  # line numbers in the file

    @property
    def run_id(self):
        return self.envelope[RUN_ID]


def line_problem(value):
    """Why a parsed line cannot load, or None."""
    if not isinstance(value, dict):
        return "not a JSON object"
    for name, types, pattern in fleetdb.ENVELOPE:
        if name not in value:
            return "no envelope: member %s is missing" % name
        member = value[name]
        if isinstance(member, bool) or not isinstance(member, types):
            return "envelope member %s has the wrong type" % name
        if pattern is not None and member is not None and not pattern.match(member):
            return "envelope member %s is malformed: %r" % (name, member)
    if value["schema_version"] not in fleetdb.KNOWN_SCHEMA_VERSIONS:
        return "unknown schema_version %d (this loader reads %s)" % (
            value["schema_version"], ", ".join(map(str, sorted(fleetdb.KNOWN_SCHEMA_VERSIONS))))
    return None


def read_file(path):
    """The runs of one file and its bad lines: (runs by run_id, [(line, reason)], rewritten
    lines by line number). Runs hold line numbers, so that the parent reads the text again
    instead of receiving it from the worker."""
    runs, bad = {}, []
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    rewritten = {}
    for number, text in enumerate(lines, 1):
        try:
            value = json.loads(text)
        except ValueError as e:
            bad.append((number, "not JSON: %s" % e))
            continue
        problem = line_problem(value)
        if problem:
            bad.append((number, problem))
            continue
        table = fleetdb.table_of(value)
        envelope = tuple(value[name] for name in fleetdb.ENVELOPE_MEMBERS)
        run = runs.get(envelope[RUN_ID])
        if run is None:
            run = runs[envelope[RUN_ID]] = Run(table, envelope, path, number)
        elif run.envelope != envelope or run.table != table:
            bad.append((number, "its envelope or kind differs from line %d of the same run" % run.first_line))
            continue
        # A text column takes a number only as text.
        numbers = [m for m in fleetdb.TEXT_OR_NUMBER[table] if isinstance(value.get(m), (int, float))]
        if numbers:
            for member in numbers:
                value[member] = str(value[member])
            rewritten[number] = json.dumps(value, ensure_ascii=False).encode("utf-8")
        run.lines.append(number)
    return runs, bad, rewritten


def read_folder(paths):
    if len(paths) > 8:
        with multiprocessing.Pool(min(os.cpu_count() or 1, 8)) as pool:
            return pool.map(read_file, paths, chunksize=16)
    return [read_file(p) for p in paths]


def loaded_runs(host, port, table, run_ids, *options):
    found = set()
    ids = sorted(run_ids)
    for start in range(0, len(ids), 20000):
        chunk = ids[start:start + 20000]
        query = "SELECT DISTINCT run_id FROM %s WHERE run_id IN (%s)" % (
            table, ", ".join(fleetdb.sql_text(i) for i in chunk))
        found.update(fleetdb.run_query(host, port, query, *options).split())
    return found


def batches(runs, limit):
    batch, rows = [], 0
    for run in runs:
        if batch and rows + len(run.lines) > limit:
            yield batch
            batch, rows = [], 0
        batch.append(run)
        rows += len(run.lines)
    if batch:
        yield batch


def insert(host, port, table, batch, texts):
    """Inserts the lines of the batch's runs; None, or the client's message."""
    command = fleetdb.client_command(host, port, "--insert_distributed_sync=1",
                                     "--input_format_skip_unknown_fields=1",
                                     "--query", "INSERT INTO %s FORMAT JSONEachRow" % table)
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for run in batch:
            file_lines, rewritten = texts[run.path]
            process.stdin.write(b"".join(rewritten.get(n, file_lines[n - 1]) + b"\n" for n in run.lines))
        process.stdin.close()
    except BrokenPipeError:
        pass
    stderr = process.stderr.read()
    if process.wait() != 0:
        return fleetdb.first_error_line(stderr)
    return None


def describe(run):
    return "run %s (%s, %d line%s)" % (run.run_id, run.path, len(run.lines), "" if len(run.lines) == 1 else "s")


def main():
    parser = argparse.ArgumentParser(description="Loads qz's NDJSON files into the fleet's cluster.")
    parser.add_argument("folder")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=fleetdb.default_port())
    parser.add_argument("--batch-rows", type=int, default=BATCH_ROWS,
                        help="rows per insert at most, whole runs (%d)" % BATCH_ROWS)
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        print("load: %s is not a folder" % args.folder, file=sys.stderr)
        return 2

    paths = sorted(os.path.join(args.folder, n) for n in os.listdir(args.folder) if n.endswith(".ndjson"))
    results = read_folder(paths)

    # A bad line spoils its file's runs wherever they are; a run in a second file is a copy.
    status = 0
    spoiled, runs, rewritten = set(), {}, {}
    for path, (file_runs, bad, file_rewritten) in zip(paths, results):
        for number, reason in bad:
            print("load: %s:%d: %s" % (path, number, reason), file=sys.stderr)
        if bad:
            status = 3
            spoiled.update(file_runs)
            print("load: %s: not loaded, for its bad line%s: %s" % (
                path, "" if len(bad) == 1 else "s", ", ".join(sorted(file_runs)) or "no run"), file=sys.stderr)
        rewritten[path] = file_rewritten
        for run_id, run in file_runs.items():
            runs.setdefault(run_id, run)
    runs = {i: r for i, r in runs.items() if i not in spoiled}

    texts = {}
    loaded_lines = loaded_count = skipped = 0
    for table in ("products", "changes"):
        table_runs = [r for r in runs.values() if r.table == table]
        if not table_runs:
            continue
        try:
            present = loaded_runs(args.host, args.port, table, [r.run_id for r in table_runs])
        except RuntimeError as e:
            print("load: cannot ask the cluster which runs are in %s: %s" % (table, e), file=sys.stderr)
            for run in table_runs:
                print("load: not loaded: %s" % describe(run), file=sys.stderr)
            status = 1
            continue
        new = [r for r in table_runs if r.run_id not in present]
        skipped += len(table_runs) - len(new)
        for batch in batches(new, max(1, min(args.batch_rows, BATCH_ROWS))):
            for run in batch:
                if run.path not in texts:
                    with open(run.path, "rb") as f:
                        texts[run.path] = (f.read().split(b"\n"), rewritten[run.path])
            error = insert(args.host, args.port, table, batch, texts)
            if error is None:
                loaded_count += len(batch)
                loaded_lines += sum(len(r.lines) for r in batch)
                continue
            # A shard writes a run whole or not at all: ask which runs made it, from the
            # shards that answer.
            status = 1
            print("load: an insert into %s failed: %s" % (table, error), file=sys.stderr)
            try:
                made = loaded_runs(args.host, args.port, table, [r.run_id for r in batch],
                                   "--skip_unavailable_shards=1")
            except RuntimeError:
                made = set()
            for run in batch:
                if run.run_id in made:
                    loaded_count += 1
                    loaded_lines += len(run.lines)
                else:
                    print("load: not loaded: %s" % describe(run), file=sys.stderr)
    print("load: %d run%s loaded (%d lines), %d already loaded, %d file%s read" % (
        loaded_count, "" if loaded_count == 1 else "s", loaded_lines, skipped, len(paths),
        "" if len(paths) == 1 else "s"))
    if status == 1:
        print("load: some runs were not loaded; load the folder again once the cluster answers", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
