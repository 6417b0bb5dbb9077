"""What the loader and the query runner share: the envelope of a line, the tables a line
goes to, and clickhouse-client."""

import os
import re
import subprocess

# The schema versions this loader reads. A line of any other version is refused: its
# members may mean something else.
KNOWN_SCHEMA_VERSIONS = {1}

GUID = re.compile(r"^\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?$")
UTC_MILLISECONDS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

# The envelope: member, the types its value may have, and a further check of a text.
ENVELOPE = (
    ("schema_version", (int,), None),
    ("host", (str,), re.compile(r".")),
    ("host_fqdn", (str, type(None)), None),
    ("machine_id", (str, type(None)), None),
    ("collected_at", (str,), UTC_MILLISECONDS),
    ("run_id", (str,), GUID),
    ("qz_version", (str,), None),
)
ENVELOPE_MEMBERS = tuple(name for name, _, _ in ENVELOPE)

# A line of `qz diff --ndjson` is a change; every other line a product. Members that JSON
# gives as a text or a number load into a text column as text.
TEXT_OR_NUMBER = {"products": ("source", "scope"), "changes": ()}


def table_of(line):
    return "changes" if "change" in line else "products"


def default_port():
    return int(os.environ.get("FLEET_PORT", "19100"))


def client_command(host, port, *options):
    return ["clickhouse-client", "--host", host, "--port", str(port), *options]


def run_query(host, port, query, *options):
    """The query's output; raises RuntimeError with the client's message when it fails."""
    # On standard input: a query that names many runs is longer than an argument may be.
    done = subprocess.run(client_command(host, port, "--max_query_size=1000000000", *options),
                          input=query.encode("utf-8"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError(first_error_line(done.stderr))
    return done.stdout.decode("utf-8")


def first_error_line(stderr):
    lines = [l.strip() for l in stderr.decode("utf-8", "replace").splitlines() if l.strip()]
    for line in lines:
        if "Exception" in line or "Code:" in line:
            return line
    return lines[0] if lines else "clickhouse-client failed"


def sql_text(value):
    """A SQL string literal."""
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
