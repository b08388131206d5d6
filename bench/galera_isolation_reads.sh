#!/usr/bin/env bash
# Web reads while a Galera node is cut off: two VelmoraHttp (Release) read
# through HAProxy from the three-node cluster of scripts/galera (leastconn, so
# each server's database threads hold connections on every node) while
# CLIENTS clients per server loop over result routes. After BEFORE seconds node
# 3 is isolated (gmcast.isolate: it runs on, answering 1047, until HAProxy's
# health check takes it out), for ISOLATED seconds, then healed; AFTER seconds
# more. A read the node refuses is run again until the read time-out has
# passed, so no answer is expected to be 500.
#
# Prints the answers by status in each phase (before, cut off, after the heal)
# with their p50, p99 and max time, the answers 500 with their time since the
# cut, when node 3 left the primary component and when HAProxy marked it down,
# the database connections per node before the cut, and the servers' warning
# lines about refusals.
#
#   bench/galera_isolation_reads.sh
#   CLIENTS=8 ISOLATED=60 bench/galera_isolation_reads.sh
#
# Settings (environment): CLIENTS (4 per server), SERVER_THREADS (4: I/O and
# database threads of each server), BEFORE (20 s), ISOLATED (30 s), AFTER
# (20 s), BUILD_DIR (build/release), BENCH_DIR (build/bench-galera-isolation:
# the cluster's folder, the servers' logs, every answer in answers.tsv), KEEP
# (1 leaves the cluster running), JOBS (3).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-galera-isolation}"
CLIENTS="${CLIENTS:-4}"
SERVER_THREADS="${SERVER_THREADS:-4}"
BEFORE="${BEFORE:-20}"
ISOLATED="${ISOLATED:-30}"
AFTER="${AFTER:-20}"
SERVER_CPUS="${SERVER_CPUS:-0-$(($(nproc) - 1))}"

source "$REPO/bench/common.sh"
source "$REPO/scripts/lib/ports.sh"

build_release VelmoraHttp
mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
use_galera_cluster "$BENCH_DIR/cluster"
BENCH_SCHEMA=velmora_isolation_reads
WORK="$BENCH_DIR/work"
rm -rf "$WORK"
mkdir -p "$WORK"

log "starting the cluster"
eval "$("$REPO/scripts/galera" start)"
"$REPO/scripts/galera" status >&2 || { log "the cluster is not synced and up"; exit 1; }
bench_sql -e "DROP DATABASE IF EXISTS $BENCH_SCHEMA; CREATE DATABASE $BENCH_SCHEMA CHARACTER SET utf8mb4"
cat "$REPO"/data/schema/*.sql | bench_sql "$BENCH_SCHEMA"
# A few rows, so every read finds something.
bench_sql "$BENCH_SCHEMA" <<'SQL'
INSERT INTO `car` (name, display_name, manufacturer, car_class) VALUES
    ('ks_a', 'Car A', 'Maker', 'GT3'), ('ks_b', 'Car B', 'Maker', 'GT3'), ('ks_c', 'Car C', 'Maker', 'GT4');
INSERT INTO `user` (name, steam64_id, prev_name, country) VALUES ('Driver One', 76561190000000001, '', 'NL'),
    ('Driver Two', 76561190000000002, '', 'DE');
INSERT INTO `track_config` (track_name, config_name, display_name, country, city, length) VALUES
    ('square', '', 'Square', 'Nowhere', 'Nowhere', 2000);
SQL

ports=()
for k in 1 2; do
    port="$(pick_free_port tcp_port_listening)"
    while [[ " ${ports[*]:-} " == *" $port "* ]]; do port="$(pick_free_port tcp_port_listening)"; done
    ports+=("$port")
    mkdir -p "$WORK/http$k"
    write_http_config "$WORK/http$k/config.toml" "$port" "$REPO/html"
    (cd "$WORK/http$k" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$WORK/http$k/config.toml" \
        >"$WORK/http$k/velmora.out" 2>&1) &
    PIDS+=($!)
    wait_for_url "http://127.0.0.1:$port/api/ac/cars"
done
# Every database thread opens its connection before the cut.
for _ in $(seq 1 $((SERVER_THREADS * 8))); do
    for port in "${ports[@]}"; do curl -s -o /dev/null "http://127.0.0.1:$port/api/ac/cars"; done
done
spread="$("$REPO/scripts/galera" sessions | awk '{ printf "%snode %s %s", sep, $1, $3; sep = ", " }')"

total=$((BEFORE + ISOLATED + AFTER + 30))
log "$CLIENTS clients per server for about $total s; node 3 cut off at $BEFORE s for $ISOLATED s"
python3 - "$total" "$CLIENTS" "${ports[@]}" >"$BENCH_DIR/answers.tsv" <<'PY' &
import http.client, sys, threading, time
duration, clients, ports = float(sys.argv[1]), int(sys.argv[2]), [int(p) for p in sys.argv[3:]]
routes = ["/api/ac/cars", "/api/ac/users", "/api/ac/tracks", "/api/ac/events"]
lock = threading.Lock()
def client(port, offset):
    connection, n, stop = None, offset, time.time() + duration
    while time.time() < stop:
        route = routes[n % len(routes)]
        n += 1
        start = time.time()
        try:
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            connection.request("GET", route)
            answer = connection.getresponse()
            answer.read()
            status = answer.status
        except Exception:
            connection, status = None, 0
        with lock:
            print("%.3f\t%.4f\t%d\t%s\t%d" % (start, time.time() - start, port, route, status), flush=True)
threads = [threading.Thread(target=client, args=(p, i)) for p in ports for i in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
PY
load=$!
PIDS+=("$load")

sleep "$BEFORE"
cut_at="$EPOCHREALTIME"
offset="$(wc -c <"$VELMORA_GALERA_DIR/haproxy.log")"
"$REPO/scripts/galera" cut-node 3 >/dev/null 2>>"$BENCH_DIR/faults.log"
nonprimary_at="$EPOCHREALTIME"
down_at=""
for _ in $(seq 1 300); do
    if "$REPO/scripts/galera" sessions | grep -q '^3 DOWN'; then down_at="$EPOCHREALTIME"; break; fi
    sleep 0.1
done
sleep "$(awk -v i="$ISOLATED" -v a="$cut_at" -v b="$EPOCHREALTIME" 'BEGIN { w = i - (b - a); print (w > 0 ? w : 0) }')"
heal_at="$EPOCHREALTIME"
"$REPO/scripts/galera" heal-node 3 >/dev/null 2>>"$BENCH_DIR/faults.log"
healed_at="$EPOCHREALTIME"
wait "$load" || true

{
    echo "Web reads through HAProxy while node 3 is cut off: 2 servers x $SERVER_THREADS database threads," \
        "$CLIENTS clients each; database connections before the cut: $spread"
    awk -v cut="$cut_at" -v nonprimary="$nonprimary_at" -v down="${down_at:-0}" -v heal="$heal_at" \
        -v healed="$healed_at" 'BEGIN {
            printf "  node 3 left the primary component %.1f s after the cut began", nonprimary - cut
            if (down > 0) printf "; HAProxy marked it down %.1f s after that\n", down - nonprimary
            else printf "; HAProxy did not mark it down\n"
            printf "  cut off for %.1f s; healed and synced %.1f s after the heal began\n", heal - cut, healed - heal
        }'
    python3 - "$BENCH_DIR/answers.tsv" "$cut_at" "$heal_at" <<'PY'
import sys
cut, heal = float(sys.argv[2]), float(sys.argv[3])
phases = {"before": [], "cut off": [], "after": []}
bad = []
for line in open(sys.argv[1]):
    start, took, port, route, status = line.rstrip("\n").split("\t")
    start, status = float(start), int(status)
    phase = "before" if start < cut else ("cut off" if start < heal else "after")
    phases[phase].append((float(took) * 1000, status))
    if status in (0, 500):
        bad.append("%.1f s (%s)" % (start - cut, status or "no answer"))
for phase, answers in phases.items():
    times = sorted(t for t, _ in answers)
    counts = {}
    for _, status in answers:
        counts[status] = counts.get(status, 0) + 1
    pick = lambda q: times[int((len(times) - 1) * q)] if times else 0
    print("  %-8s %6d answers: %s; p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (
        phase, len(answers), ", ".join("%s x%d" % (s or "no answer", n) for s, n in sorted(counts.items())),
        pick(0.5), pick(0.99), times[-1] if times else 0))
print("  answers 500 or none, by time since the cut: %s" % (", ".join(bad) if bad else "none"))
PY
    echo "  servers' warnings about refusals: $(cat "$WORK"/http*/velmora.out | grep -c 'refused the transaction for now' || true)," \
        "about lost connections: $(cat "$WORK"/http*/velmora.out | grep -c 'Lost the database connection' || true)"
} | tee "$BENCH_DIR/summary.txt"
