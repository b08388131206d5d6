#!/usr/bin/env bash
# The Galera health check under CPU load: the three-node cluster of
# scripts/galera (nodes, HAProxy and a health checker per node) and
# `stress-ng --cpu 4N` all pinned to the same N cores, so the load is four
# times the cores it runs on, the way a busy host looks to the check. For
# LOAD_SECONDS nothing else happens: every node stays synced, so each time
# HAProxy marks one down is a false alarm. Then, under the same load, node 3
# is killed (SIGKILL), and the time until HAProxy marks it down is taken.
#
# Prints: the stressors and cores, the host's load average; per node, the
# times HAProxy marked it down during the load (from its log and its stats),
# its failed checks, and its check durations (p50, p99, max of HAProxy's own
# figure, sampled every second); the killed node's time to be marked down;
# and the checkers' CPU time.
#
#   bench/galera_check_load.sh                  # 2 cores, 8 stressors, 120 s
#   CORES=4 LOAD_SECONDS=60 bench/galera_check_load.sh
#
# Settings (environment): CORES (2), CPUS (the cores to pin to; default the
# last CORES of the machine), STRESSORS (4 x CORES), LOAD_SECONDS (120),
# BENCH_DIR (build/bench-galera-check: the cluster's folder, logs, samples),
# KEEP (1 leaves the cluster running at the end).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-galera-check}"
CORES="${CORES:-2}"
CPUS="${CPUS:-$(($(nproc) - CORES))-$(($(nproc) - 1))}"
STRESSORS="${STRESSORS:-$((4 * CORES))}"
LOAD_SECONDS="${LOAD_SECONDS:-120}"

source "$REPO/bench/common.sh"

install_packages stress-ng python3
mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
use_galera_cluster "$BENCH_DIR/cluster"
HAPROXY_LOG="$VELMORA_GALERA_DIR/haproxy.log"
SAMPLES="$BENCH_DIR/check-samples.tsv"

# HAProxy's stats of the nodes, one line each: name, status, failed checks,
# UP-to-DOWN transitions, last check's duration (ms) and status.
node_stats() {
    python3 - "$VELMORA_GALERA_DIR/haproxy.sock" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
lines = data.decode(errors="replace").splitlines()
names = lines[0].lstrip("# ").split(",")
for line in lines[1:]:
    row = dict(zip(names, line.split(",")))
    if row.get("pxname") == "galera" and row.get("svname", "").startswith("node"):
        print("\t".join(row.get(k, "") or "-" for k in
                        ("svname", "status", "chkfail", "chkdown", "check_duration", "check_status")))
PY
}

# The log lines that mark a node down, after byte OFFSET of HAProxy's log.
down_lines() { tail -c +"$(($1 + 1))" "$HAPROXY_LOG" | grep -E "Server galera/node[123] is DOWN" || true; }

log "starting the cluster on cores $CPUS"
"$REPO/scripts/galera" stop >/dev/null 2>&1 || true
eval "$(taskset -c "$CPUS" "$REPO/scripts/galera" start)"
"$REPO/scripts/galera" status >&2 || { log "the cluster is not synced and up"; exit 1; }
checker_pids=()
for n in 1 2 3; do checker_pids+=("$(cat "$VELMORA_GALERA_DIR/checker$n.pid")"); done
read -r -a before_stats <<<"$(node_stats | awk -F '\t' '{ printf "%s %s ", $3, $4 }')"
offset="$(wc -c <"$HAPROXY_LOG")"
checker_ticks="$(cpu_ticks "${checker_pids[@]}")"

log "$STRESSORS stressors on cores $CPUS for $LOAD_SECONDS s, then node 3 killed"
taskset -c "$CPUS" stress-ng --cpu "$STRESSORS" --timeout "$((LOAD_SECONDS + 120))" --quiet &
STRESS_PID=$!
PIDS+=("$STRESS_PID")
: >"$SAMPLES"
load_start=$SECONDS
while [ $((SECONDS - load_start)) -lt "$LOAD_SECONDS" ]; do
    node_stats | sed "s/^/$((SECONDS - load_start))\t/" >>"$SAMPLES" || true
    sleep 1
done
loadavg="$(cut -d' ' -f1-3 /proc/loadavg)"
false_downs="$(down_lines "$offset")"
read -r -a after_stats <<<"$(node_stats | awk -F '\t' '{ printf "%s %s ", $3, $4 }')"
checker_ticks=$(($(cpu_ticks "${checker_pids[@]}") - checker_ticks))

# Node 3 killed under the same load: the time until HAProxy says it is down.
offset="$(wc -c <"$HAPROXY_LOG")"
killed_at="$EPOCHREALTIME"
"$REPO/scripts/galera" kill-node 3 >/dev/null
marked=""
for _ in $(seq 1 600); do
    if node_stats | awk -F '\t' '$1 == "node3" && $2 ~ /^DOWN/ { found = 1 } END { exit !found }'; then
        marked="$EPOCHREALTIME"
        break
    fi
    sleep 0.05
done
kill "$STRESS_PID" 2>/dev/null || true
wait "$STRESS_PID" 2>/dev/null || true

{
    echo "Galera health check under load: $STRESSORS stressors (stress-ng --cpu) on cores $CPUS ($CORES cores)" \
        "with the three nodes, HAProxy and the checkers, for $LOAD_SECONDS s; host load average $loadavg"
    for i in 0 1 2; do
        n=$((i + 1))
        awk -F '\t' -v node="node$n" '$2 == node && $6 ~ /^[0-9]+$/ { print $6 }' "$SAMPLES" | sort -n |
            awk -v node="node$n" -v fails=$((after_stats[2 * i] - before_stats[2 * i])) \
                -v downs=$((after_stats[2 * i + 1] - before_stats[2 * i + 1])) '
                { d[NR] = $1 }
                END {
                    p50 = NR ? d[int((NR - 1) * 0.5) + 1] : 0; p99 = NR ? d[int((NR - 1) * 0.99) + 1] : 0
                    printf "  %s: marked down %d time(s), %d failed check(s); check duration p50 %d ms, p99 %d ms, max %d ms (%d samples)\n",
                        node, downs, fails, p50, p99, (NR ? d[NR] : 0), NR
                }'
    done
    echo "  HAProxy's log lines marking a node down during the load: $(echo -n "$false_downs" | grep -c . || true)"
    [ -z "$false_downs" ] || echo "$false_downs" | sed 's/^/    /'
    echo "  checkers' CPU during the load: $(cpu_us_per_request "$checker_ticks" "$LOAD_SECONDS") us per second (3 checkers)"
    if [ -n "$marked" ]; then
        awk -v a="$killed_at" -v b="$marked" 'BEGIN { printf "  node 3 killed under the same load: marked down after %.2f s\n", b - a }'
    else
        echo "  node 3 killed under the same load: not marked down within 30 s"
    fi
    down_lines "$offset" | head -1 | sed 's/^/    /'
} | tee "$BENCH_DIR/summary.txt"
