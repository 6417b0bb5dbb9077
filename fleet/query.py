#!/usr/bin/env python3
"""Runs one of the fleet's documented queries on the cluster.

    python3 fleet/query.py NAME [PARAMETER=VALUE ...] [--port PORT] [--format FORMAT]
    python3 fleet/query.py --list

"Now" is each machine's latest snapshot: the products of its run of `qz products` with
the latest collected_at. Every row of a machine is on one shard, so the latest run of each
machine is found on its own shard (products_local) and the answer through the Distributed
table is whole.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleetdb  # noqa: E402

# Each machine's latest run of `qz products`, on the shard that runs the query.
LATEST = ("(machine, run_id) IN (SELECT machine, argMax(run_id, concat(collected_at, run_id)) "
          "FROM products_local GROUP BY machine)")
# A version as numbers: each dotted part that is not a number counts as 0.
VERSION = "arrayMap(p -> toUInt32OrZero(p), splitByChar('.', %s))"

# name: (parameters, what it answers, SQL with {parameter} for each parameter's text)
QUERIES = {
    "machines-with-product": (
        ("product",),
        "the machines that have a product now, by name or product_id, with its versions there",
        "SELECT machine, host, name, version FROM products"
        " WHERE (name = {product} OR product_id = {product}) AND " + LATEST +
        " GROUP BY machine, host, name, version ORDER BY machine, name, version"),
    "machines-below-version": (
        ("product", "version"),
        "the machines whose version of a product (name or product_id) is below VERSION now",
        "SELECT machine, host, name, version FROM products"
        " WHERE (name = {product} OR product_id = {product}) AND version IS NOT NULL AND " + LATEST +
        " AND " + VERSION % "assumeNotNull(version)" + " < " + VERSION % "{version}" +
        " GROUP BY machine, host, name, version ORDER BY machine, name, version"),
    "changes-since": (
        ("since",),
        "what was installed, removed or changed fleet-wide since a UTC time (YYYY-MM-DD hh:mm:ss)",
        "SELECT collected_at, machine, host, change, name, version_before, version_after FROM changes"
        " WHERE collected >= toDateTime({since})"
        " ORDER BY collected_at, machine, change, name, version_before, version_after"),
    "latest-snapshot": (
        (),
        "the latest snapshot of each machine: its run, when, and how many products",
        "SELECT machine, host, run_id, collected_at, count() AS products FROM products WHERE " + LATEST +
        " GROUP BY machine, host, run_id, collected_at ORDER BY machine"),
    "products-by-publisher": (
        ("publisher",),
        "a publisher's products now: name, version and on how many machines",
        "SELECT name, version, uniqExact(machine) AS machines FROM products"
        " WHERE publisher = {publisher} AND " + LATEST +
        " GROUP BY name, version ORDER BY name, version"),
}


def sql(name, values):
    parameters, _, text = QUERIES[name]
    missing = [p for p in parameters if p not in values]
    if missing:
        raise ValueError("%s needs %s" % (name, ", ".join(p + "=..." for p in missing)))
    extra = [v for v in values if v not in parameters]
    if extra:
        raise ValueError("%s takes no %s" % (name, ", ".join(extra)))
    return text.format(**{p: fleetdb.sql_text(values[p]) for p in parameters})


def main():
    parser = argparse.ArgumentParser(description="Runs one of the fleet's queries.")
    parser.add_argument("name", nargs="?", choices=sorted(QUERIES))
    parser.add_argument("parameters", nargs="*", metavar="PARAMETER=VALUE")
    parser.add_argument("--list", action="store_true", help="the queries and their parameters")
    parser.add_argument("--sql", action="store_true", help="print the SQL instead of running it")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=fleetdb.default_port())
    parser.add_argument("--format", default="PrettyCompact", help="a clickhouse-client output format")
    args = parser.parse_args()
    if args.list or not args.name:
        for name, (parameters, meaning, _) in QUERIES.items():
            print("%s %s\n    %s" % (name, " ".join(p + "=..." for p in parameters), meaning))
        return 0 if args.list else 2
    values = {}
    for item in args.parameters:
        key, equals, value = item.partition("=")
        if not equals:
            parser.error("%s is not PARAMETER=VALUE" % item)
        values[key] = value
    try:
        text = sql(args.name, values)
    except ValueError as e:
        parser.error(str(e))
    if args.sql:
        print(text)
        return 0
    try:
        sys.stdout.write(fleetdb.run_query(args.host, args.port, text + " FORMAT " + args.format))
    except RuntimeError as e:
        print("query: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
