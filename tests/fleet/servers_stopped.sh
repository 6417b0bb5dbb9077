#!/usr/bin/env bash
# After the cluster tests: stops any shard server of their clusters that still runs (a
# test cut short) and fails, naming it, if there was one.
set -euo pipefail
clusters=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
status=0
for pid_file in "$clusters"/*/cluster/shard*/pid; do
  [ -f "$pid_file" ] || continue
  if kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    echo "fleet_servers_stopped: a server of ${pid_file%/pid} was still running" >&2
    status=1
  fi
  "$source/scripts/fleet-cluster.sh" stop "${pid_file%/shard*/pid}"
done
# A server whose pid file is gone: a clickhouse-server with a configuration of these
# clusters, ended by its process id.
for pid in $(pgrep -f "clickhouse-server --config-file=$clusters/" || true); do
  echo "fleet_servers_stopped: a server of $clusters without its pid file was still running ($pid)" >&2
  kill "$pid" 2>/dev/null || true
  status=1
done
[ $status -ne 0 ] || echo "fleet_servers_stopped: no server of $clusters runs"
exit $status
