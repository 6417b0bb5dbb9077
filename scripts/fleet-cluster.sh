#!/usr/bin/env bash
# A local ClickHouse cluster on loopback: shard servers started from a folder of their own
# (configuration, data, logs), without the system service, and the fleet's schema on each.
#   scripts/fleet-cluster.sh start [DIR]   start the shards (again) and create the schema
#   scripts/fleet-cluster.sh stop [DIR]    stop every shard of DIR
#   scripts/fleet-cluster.sh stop-shard N [DIR] / start-shard N [DIR]   one shard (from 1)
#   scripts/fleet-cluster.sh port [DIR]    the native port to give clickhouse-client
#   scripts/fleet-cluster.sh ports [DIR]   every shard's native port, one a line
# DIR defaults to build/fleet-cluster/ of the source tree. FLEET_SHARDS (2) and FLEET_PORT (the
# first native port, 19100) are taken when DIR is first started and kept in DIR; the shard n
# listens on FLEET_PORT + 2(n-1) (native) and the port after it (HTTP).
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-}
shard_arg=""
case "$command" in
  stop-shard|start-shard) shard_arg=${2:?usage: fleet-cluster.sh $command N [DIR]}; shift ;;
  start|stop|port|ports) ;;
  *) echo "usage: scripts/fleet-cluster.sh start|stop|port|ports|stop-shard N|start-shard N [DIR]" >&2; exit 2 ;;
esac
dir=${2:-$source/build/fleet-cluster}
# Only a start makes a cluster; stopping one that was never started has nothing to do.
if [ ! -f "$dir/cluster.env" ]; then
  case "$command" in
    stop) exit 0 ;;
    start) ;;
    *) echo "fleet-cluster: no cluster in $dir; start it first" >&2; exit 1 ;;
  esac
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [ ! -f "$dir/cluster.env" ]; then
  printf 'shards=%s\nbase=%s\n' "${FLEET_SHARDS:-2}" "${FLEET_PORT:-19100}" >"$dir/cluster.env"
fi
. "$dir/cluster.env"
tcp_port() { echo $((base + 2 * ($1 - 1))); }
http_port() { echo $((base + 2 * ($1 - 1) + 1)); }

write_config() {
  local n=$1 shard_dir=$dir/shard$1 i replicas=""
  for i in $(seq "$shards"); do
    replicas+="<shard><replica><host>127.0.0.1</host><port>$(tcp_port "$i")</port></replica></shard>"
  done
  mkdir -p "$shard_dir/data" "$shard_dir/tmp" "$shard_dir/log"
  cat >"$shard_dir/config.xml" <<EOF
<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>$shard_dir/log/server.log</log><errorlog>$shard_dir/log/error.log</errorlog><size>10M</size><count>2</count></logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$(tcp_port "$n")</tcp_port>
  <http_port>$(http_port "$n")</http_port>
  <path>$shard_dir/data/</path>
  <tmp_path>$shard_dir/tmp/</tmp_path>
  <user_files_path>$shard_dir/data/user_files/</user_files_path>
  <format_schema_path>$shard_dir/data/format_schemas/</format_schema_path>
  <users_config>/etc/clickhouse-server/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>268435456</mark_cache_size>
  <uncompressed_cache_size>268435456</uncompressed_cache_size>
  <max_concurrent_queries>100</max_concurrent_queries>
  <remote_servers><fleet>$replicas</fleet></remote_servers>
</yandex>
EOF
}

client() { clickhouse-client --host 127.0.0.1 --port "$(tcp_port "$1")" "${@:2}"; }

start_shard() {
  local n=$1 shard_dir=$dir/shard$1
  if [ -f "$shard_dir/pid" ] && kill -0 "$(cat "$shard_dir/pid")" 2>/dev/null; then return 0; fi
  write_config "$n"
  # Detached from the caller's output, so that a test runner does not wait for the server.
  (cd "$shard_dir" && exec setsid clickhouse-server --config-file="$shard_dir/config.xml" \
     </dev/null >>"$shard_dir/log/stdout.log" 2>&1) &
  echo $! >"$shard_dir/pid"
  for _ in $(seq 300); do
    if client "$n" -q 'SELECT 1' >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$(cat "$shard_dir/pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "fleet-cluster: shard $n did not start on port $(tcp_port "$n"); see $shard_dir/log/" >&2
  tail -n 5 "$shard_dir/log/error.log" "$shard_dir/log/stdout.log" >&2 2>/dev/null || true
  exit 1
}

stop_shard() {
  local shard_dir=$dir/shard$1 pid
  [ -f "$shard_dir/pid" ] || return 0
  pid=$(cat "$shard_dir/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$shard_dir/pid"
}

case "$command" in
  start)
    "$source/scripts/install-deps.sh"
    for n in $(seq "$shards"); do start_shard "$n"; done
    for n in $(seq "$shards"); do client "$n" --multiquery <"$source/fleet/schema.sql"; done
    echo "fleet-cluster: $shards shard(s) running in $dir; clickhouse-client --port $(tcp_port 1)"
    ;;
  stop) for n in $(seq "$shards"); do stop_shard "$n"; done ;;
  start-shard) start_shard "$shard_arg" ;;
  stop-shard) stop_shard "$shard_arg" ;;
  port) tcp_port 1 ;;
  ports) for n in $(seq "$shards"); do tcp_port "$n"; done ;;
esac
