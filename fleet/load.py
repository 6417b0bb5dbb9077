#!/usr/bin/env python3
"""Loads the NDJSON files that a collector dropped in a folder (`qz products --ndjson`,
`qz diff --ndjson`, one run per file) into the fleet's cluster.

    python3 fleet/load.py FOLDER [--host HOST] [--port PORT] [--batch-rows N] [--streams N]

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
import queue
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleetdb  # noqa: E402

# Rows per insert: below clickhouse-client's block size, so that one insert is one block.
BATCH_ROWS = 500_000
# Runs read are asked after (are they in the cluster?) in groups, the first small so that
# the insert starts early, each next one twice as large up to the last size.
CHECK_ROWS = (2_000, 200_000)
# Inserts fed side by side: each clickhouse-client parses its own input on a core of its own.
STREAMS = 2
RUN_ID = fleetdb.ENVELOPE_MEMBERS.index("run_id")


class Run:
    def __init__(self, table, envelope, path, line_number):
        self.table, self.envelope, self.path, self.first_line = table, envelope, path, line_number
        self.lines = 0
        self.payload = []  # its lines, each with its line end; None: the whole file, as it is
        self.rewritten = False
        self.stamp = None  # the file's size and time when it was read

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


def file_stamp(f):
    status = os.fstat(f.fileno())
    return status.st_size, status.st_mtime_ns


def read_file(path):
    """The runs of one file, each with its lines as they are to be inserted, and the file's
    bad lines [(line, reason)]."""
    runs, bad = {}, []
    with open(path, "rb") as f:
        data = f.read()
        stamp = file_stamp(f)
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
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
            text = json.dumps(value, ensure_ascii=False).encode("utf-8")
            run.rewritten = True
        run.payload.append(text + b"\n")
        run.lines += 1
    for run in runs.values():
        run.payload = b"".join(run.payload)
    # A file that is one run as it stands (the usual case) is read again by the inserter
    # rather than handed over, which costs more.
    if len(runs) == 1 and not bad:
        run = next(iter(runs.values()))
        if run.lines == len(lines) and not run.rewritten:
            run.payload, run.stamp = None, stamp
    return path, runs, bad


def read_folder(paths):
    """Each file's runs and bad lines, in the order of the files, as they are read: the
    reading goes on beside the inserts."""
    if len(paths) <= 8:
        yield from map(read_file, paths)
        return
    with multiprocessing.Pool(min(os.cpu_count() or 1, 12)) as pool:
        yield from pool.imap(read_file, paths, chunksize=8)


def loaded_rows(host, port, table, run_ids, *options):
    """The rows each of these runs has in the table: {run_id: rows}, runs without none."""
    found = {}
    ids = sorted(run_ids)
    for start in range(0, len(ids), 20000):
        query = "SELECT run_id, count() FROM %s WHERE run_id IN (%s) GROUP BY run_id FORMAT TabSeparated" % (
            table, ", ".join(fleetdb.sql_text(i) for i in ids[start:start + 20000]))
        for line in fleetdb.run_query(host, port, query, *options).splitlines():
            run_id, rows = line.split("\t")
            found[run_id] = int(rows)
    return found


def describe(run):
    return "run %s (%s, %d line%s)" % (run.run_id, run.path, run.lines, "" if run.lines == 1 else "s")


class Insert:
    """One clickhouse-client INSERT of whole runs, fed as they are read."""

    def __init__(self, host, port, table):
        command = fleetdb.client_command(host, port, "--insert_distributed_sync=1",
                                         "--input_format_skip_unknown_fields=1",
                                         "--query", "INSERT INTO %s FORMAT JSONEachRow" % table)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        self.runs, self.rows, self.broken = [], 0, False

    def add(self, run):
        """False when the run's file changed since it was read: it is not sent."""
        if run.payload is None:
            with open(run.path, "rb") as f:
                run.payload = f.read()
                if file_stamp(f) != run.stamp:
                    return False
            if not run.payload.endswith(b"\n"):
                run.payload += b"\n"
        self.runs.append(run)
        self.rows += run.lines
        if not self.broken:
            try:
                self.process.stdin.write(run.payload)
            except BrokenPipeError:
                self.broken = True
        run.payload = None
        return True

    def end_input(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self):
        """None, or the client's message."""
        self.end_input()
        stderr = self.process.stderr.read()
        return fleetdb.first_error_line(stderr) if self.process.wait() != 0 else None


class Loader:
    def __init__(self, args):
        self.args = args
        self.limit = max(1, min(args.batch_rows, BATCH_ROWS))
        # Each table's inserts being fed, side by side; those whose input has ended.
        self.inserts = {"products": [], "changes": []}
        self.turn = 0
        self.ended = []
        self.pending = []
        self.pending_rows = 0
        self.check_rows = CHECK_ROWS[0]
        self.seen = set()
        # The asking and the inserting go on beside the reading.
        self.queue = queue.Queue(maxsize=4)
        self.sender = threading.Thread(target=self.send_all)
        self.sender.start()
        self.status = 0
        self.loaded = self.loaded_lines = self.skipped = 0

    def fail(self, message, runs=()):
        self.status = 1
        print("load: " + message, file=sys.stderr)
        for run in runs:
            print("load: not loaded: %s" % describe(run), file=sys.stderr)

    def take(self, runs):
        for run in runs:
            # A run that an earlier file held is a copy.
            if run.run_id in self.seen:
                continue
            self.seen.add(run.run_id)
            self.pending.append(run)
            self.pending_rows += run.lines
        if self.pending_rows >= self.check_rows:
            self.queue.put(self.pending)
            self.pending, self.pending_rows = [], 0
            self.check_rows = min(2 * self.check_rows, CHECK_ROWS[1])

    def send_all(self):
        while True:
            runs = self.queue.get()
            if runs is None:
                return
            self.send_new(runs)

    def send_new(self, pending):
        """Asks which of these runs the cluster has, and sends it the others."""
        for table in ("products", "changes"):
            runs = [r for r in pending if r.table == table]
            if not runs:
                continue
            try:
                present = loaded_rows(self.args.host, self.args.port, table, [r.run_id for r in runs])
            except RuntimeError as e:
                self.fail("cannot ask the cluster which runs are in %s: %s" % (table, e), runs)
                continue
            for run in runs:
                rows = present.get(run.run_id, 0)
                if rows == run.lines:
                    self.skipped += 1
                elif rows:
                    self.fail("%s has %d of its %d rows in %s: not loaded again" % (
                        describe(run), rows, run.lines, table))
                else:
                    self.send(table, run)

    def send(self, table, run):
        """Gives the run to the next of the table's inserts; one that would grow beyond the
        block ends and a new one takes its place."""
        inserts = self.inserts[table]
        if len(inserts) < self.args.streams:
            inserts.append(Insert(self.args.host, self.args.port, table))
        self.turn = (self.turn + 1) % len(inserts)
        if inserts[self.turn].rows + run.lines > self.limit:
            inserts[self.turn].end_input()
            self.ended.append((table, inserts[self.turn]))
            inserts[self.turn] = Insert(self.args.host, self.args.port, table)
        if not inserts[self.turn].add(run):
            self.fail("%s changed while it was loaded" % run.path, [run])

    def finish(self, table, insert):
        error = insert.finish()
        if error is None:
            self.loaded += len(insert.runs)
            self.loaded_lines += insert.rows
            return
        # A shard writes a run whole or not at all: ask which runs made it, from the shards
        # that answer.
        try:
            made = loaded_rows(self.args.host, self.args.port, table, [r.run_id for r in insert.runs],
                               "--skip_unavailable_shards=1")
        except RuntimeError:
            made = {}
        self.fail("an insert into %s failed: %s" % (table, error),
                  [r for r in insert.runs if made.get(r.run_id) != r.lines])
        for run in insert.runs:
            if made.get(run.run_id) == run.lines:
                self.loaded += 1
                self.loaded_lines += run.lines

    def close(self):
        self.queue.put(self.pending)
        self.queue.put(None)
        self.sender.join()
        ended = self.ended + [(t, i) for t, inserts in self.inserts.items() for i in inserts]
        for _, insert in ended:
            insert.end_input()
        for table, insert in ended:
            self.finish(table, insert)


def main():
    parser = argparse.ArgumentParser(description="Loads qz's NDJSON files into the fleet's cluster.")
    parser.add_argument("folder")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=fleetdb.default_port())
    parser.add_argument("--batch-rows", type=int, default=BATCH_ROWS,
                        help="rows per insert at most, whole runs (%d)" % BATCH_ROWS)
    parser.add_argument("--streams", type=int, default=STREAMS, choices=range(1, 17), metavar="N",
                        help="inserts fed side by side per table (%d)" % STREAMS)
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        print("load: %s is not a folder" % args.folder, file=sys.stderr)
        return 2

    paths = sorted(os.path.join(args.folder, n) for n in os.listdir(args.folder) if n.endswith(".ndjson"))
    loader = Loader(args)
    bad_files = 0
    for path, runs, bad in read_folder(paths):
        for number, reason in bad:
            print("load: %s:%d: %s" % (path, number, reason), file=sys.stderr)
        if bad:
            # A bad line spoils the runs of its file.
            bad_files += 1
            print("load: %s: not loaded, for its bad line%s: %s" % (
                path, "" if len(bad) == 1 else "s", ", ".join(sorted(runs)) or "no run"), file=sys.stderr)
            continue
        loader.take(runs.values())
    loader.close()
    print("load: %d run%s loaded (%d lines), %d already loaded, %d file%s read" % (
        loader.loaded, "" if loader.loaded == 1 else "s", loader.loaded_lines, loader.skipped, len(paths),
        "" if len(paths) == 1 else "s"))
    if loader.status == 1:
        print("load: some runs were not loaded; load the folder again once the cluster answers", file=sys.stderr)
        return 1
    return 3 if bad_files else 0


if __name__ == "__main__":
    sys.exit(main())
