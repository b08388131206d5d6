#!/usr/bin/env bash
# VelmoraHttp staying up, in one run, against a private database generated in
# bulk (bench/results_api_data.sql), with wrk and Python clients on loopback:
#
#   1. floor: /index.html alone (wrk, INDEX_CONNECTIONS connections), the
#      figure the others are compared with;
#   2. the database frozen (SIGSTOP of its server) for FREEZE_SECONDS:
#      /index.html under wrk, and API_CLIENTS clients looping on an API route,
#      each answer's status and time (they must be 500 or 503 within the
#      configured time-outs);
#   3. SLOW_CLIENTS clients looping on the slowest result route (the best laps
#      of a track over all its cars) while wrk measures /index.html;
#   4. a second server started with `ulimit -n 1024` (soft and hard, so it
#      cannot raise it) and IDLE_CONNECTIONS idle connections: /index.html
#      under wrk, and how many idle connections it closed to make room;
#   5. a flood of requests for a missing image for FLOOD_SECONDS with the log
#      in a file at level "info": lines and bytes the log grew by, per
#      request and per hour.
#
# Installs wrk and curl when missing (apt-get), builds VelmoraHttp in Release
# ($BUILD_DIR, default build/release) and starts a private MariaDB of its own
# ($BUILD_DIR/web-robust-db), thawed and stopped at the end whatever happened.
#
#   bench/web_robust.sh
#   FLOOD_SECONDS=60 FREEZE_SECONDS=30 bench/web_robust.sh     # a shorter flood
#
# Settings (environment): SERVER_THREADS (4), FREEZE_SECONDS (30), API_CLIENTS
# (16), SLOW_SECONDS (30), SLOW_CLIENTS (8), IDLE_CONNECTIONS (5000),
# FLOOD_SECONDS (600), INDEX_CONNECTIONS (4), BUFFER_POOL (1G).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
SERVER_THREADS="${SERVER_THREADS:-4}"
FREEZE_SECONDS="${FREEZE_SECONDS:-30}"
API_CLIENTS="${API_CLIENTS:-16}"
SLOW_SECONDS="${SLOW_SECONDS:-30}"
SLOW_CLIENTS="${SLOW_CLIENTS:-8}"
IDLE_CONNECTIONS="${IDLE_CONNECTIONS:-5000}"
FLOOD_SECONDS="${FLOOD_SECONDS:-600}"
INDEX_CONNECTIONS="${INDEX_CONNECTIONS:-4}"
BUFFER_POOL="${BUFFER_POOL:-1G}"
SCHEMA="velmora_web_robust"
# The web server's defaults (app.server.db.*): what "within the configured
# time-outs" means below. A request may wait 5 s for a database thread.
CONNECT_TIMEOUT=5
READ_TIMEOUT=10
QUEUE_WAIT=5

source "$REPO/bench/common.sh"
build_release VelmoraHttp

WORK="$(mktemp -d /tmp/velmora-web-robust-XXXXXX)"
chmod 755 "$WORK"
SERVER_PIDS=()
export VELMORA_DB_DIR="$BUILD_DIR/web-robust-db"
thaw() { [ -f "$VELMORA_DB_DIR/mysqld.pid" ] && kill -CONT "$(cat "$VELMORA_DB_DIR/mysqld.pid")" 2>/dev/null || true; }
cleanup() {
    thaw
    for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

if [ "$(nproc)" -ge 8 ]; then
    SERVER_CPUS="0-3"; CLIENT="taskset -c 4-7"
else
    SERVER_CPUS="0-$(( $(nproc) - 1 ))"; CLIENT=""
fi

# --- the database ---------------------------------------------------------------
eval "$("$REPO/scripts/db" start)"
bench_sql -e "SET GLOBAL innodb_buffer_pool_size = $(numfmt --from=iec "$BUFFER_POOL")"
bench_sql -e "DROP DATABASE IF EXISTS $SCHEMA; CREATE DATABASE $SCHEMA CHARACTER SET utf8mb4"
cat "$REPO"/data/schema/*.sql | bench_sql "$SCHEMA"
log "generating the data"
bench_sql "$SCHEMA" <"$REPO/bench/results_api_data.sql" >/dev/null
fill_track_best_laps "$SCHEMA"
BENCH_SCHEMA="$SCHEMA"
mkdir -p "$WORK/game/content" "$WORK/cache"

# Starts VelmoraHttp in <folder> on <port>, logging to <target> ("console"
# or "file") from <level> on, after a <prefix> command (e.g. a ulimit), with
# further root-level keys; waits until it serves /index.html.
start_server() {
    local folder="$1" port="$2" target="$3" level="$4" prefix="$5"
    shift 5
    mkdir -p "$folder"
    write_http_config "$folder/config.toml" "$port" "$REPO/html" \
        "game.path = \"$WORK/game\"" "app.server.cache.path = \"$WORK/cache\"" "$@"
    sed -i -e "s/^log.target = \"console\"/log.target = \"$target\"/" \
        -e "s/^log.level = \"warning\"/log.level = \"$level\"/" "$folder/config.toml"
    (cd "$folder" && eval "$prefix" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$folder/config.toml" \
        >"$folder/velmora.out" 2>&1) &
    SERVER_PIDS+=($!)
    wait_for_url "http://127.0.0.1:$port/index.html"
}

# wrk on <url> with <connections> for <seconds>: "<requests> <p50 ms> <p99 ms> <max ms> <errors>".
# Requests slower than 30 s count as errors (time-outs), as do answers other than 2xx and 3xx.
measure() {
    local url="$1" connections="$2" seconds="$3"
    $CLIENT wrk -t 2 -c "$connections" -d "${seconds}s" --timeout 30s --latency "$url" | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) }
        /^ +99%/ { p99 = ms($2) }
        /^ +Latency +[0-9]/ { max = ms($4) }
        /requests in/ { requests = $1 }
        /Non-2xx or 3xx responses/ { errors += $NF }
        /Socket errors/ { for (i = 3; i <= NF; i += 2) errors += $(i + 1) }
        END { printf "%d %.2f %.2f %.1f %d\n", requests, p50, p99, max, errors }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }

# Clients that loop on one URL for a while, one thread each; prints a count of
# answers by status and the slowest answer in seconds ("timeout" for none within 60 s).
cat >"$WORK/loop.py" <<'PY'
import collections, http.client, sys, threading, time
port, path, clients, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
statuses, slowest, lock = collections.Counter(), [0.0], threading.Lock()
def client():
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            c.request("GET", path, headers={"Connection": "close"})
            status = str(c.getresponse().status)
        except Exception as e:
            status = "error " + type(e).__name__
        took = time.monotonic() - start
        with lock:
            statuses[status] += 1
            slowest[0] = max(slowest[0], took)
threads = [threading.Thread(target=client) for _ in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
print(" ".join("%s:%d" % kv for kv in sorted(statuses.items())), "%.2f" % slowest[0])
PY

# Opens <count> idle connections, waits for a file to appear, then prints how
# many the server has closed meanwhile.
cat >"$WORK/idle.py" <<'PY'
import os, resource, socket, sys, time
port, count, go = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1024), hard))
sockets = []
for _ in range(count):
    sockets.append(socket.create_connection(("127.0.0.1", port)))
print("opened", flush=True)
while not os.path.exists(go):
    time.sleep(0.1)
closed = 0
for s in sockets:
    s.setblocking(False)
    try:
        closed += s.recv(1) == b""
    except BlockingIOError:
        pass  # still open, nothing sent
    except ConnectionError:
        closed += 1
print(closed, flush=True)
PY

PORT="$(free_port)"
start_server "$WORK/main" "$PORT" console warning ":"
INDEX="http://127.0.0.1:$PORT/index.html"
curl -fs -o /dev/null "http://127.0.0.1:$PORT/api/ac/track/1"

echo
echo "VelmoraHttp, $SERVER_THREADS I/O threads (and as many database threads) on CPUs $SERVER_CPUS; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# 1. The floor, measured before and after 2. and 3. (the machine is shared:
# the ratios are to the mean of the two).
read -r requests p50 p99 max errors < <(measure "$INDEX" "$INDEX_CONNECTIONS" 10)
floor_p99="$p99"
printf '\n1. floor: /index.html alone, wrk -c%s 10 s: %s requests, p50 %s ms, p99 %s ms, %s errors\n' \
    "$INDEX_CONNECTIONS" "$requests" "$p50" "$p99" "$errors"

# 2. The database frozen.
DB_PID="$(cat "$VELMORA_DB_DIR/mysqld.pid")"
kill -STOP "$DB_PID"
$CLIENT python3 "$WORK/loop.py" "$PORT" /api/ac/track/1 "$API_CLIENTS" "$FREEZE_SECONDS" >"$WORK/api.out" &
api_pid=$!
read -r requests p50 p99 max errors < <(measure "$INDEX" "$INDEX_CONNECTIONS" "$FREEZE_SECONDS")
wait "$api_pid"
kill -CONT "$DB_PID"
frozen_p99="$p99"
api_statuses="$(awk '{ NF--; print }' "$WORK/api.out")"
api_slowest="$(awk '{ print $NF }' "$WORK/api.out")"
bound=$(( QUEUE_WAIT + (CONNECT_TIMEOUT > READ_TIMEOUT ? CONNECT_TIMEOUT : READ_TIMEOUT) ))
printf '\n2. database frozen for %s s:\n' "$FREEZE_SECONDS"
printf '   /index.html, wrk -c%s: %s requests, p50 %s ms, p99 %s ms (%sx the floor), max %s ms, %s errors: %s\n' \
    "$INDEX_CONNECTIONS" "$requests" "$p50" "$p99" "$(ratio "$p99" "$floor_p99")" "$max" "$errors" \
    "$(awk -v p="$p99" 'BEGIN { print (p < 50 ? "p99 under 50 ms" : "p99 NOT under 50 ms") }')"
printf '   /api/ac/track/1, %s clients: answers by status %s, slowest %s s (bound: queue wait %s s + time-out %s s = %s s): %s\n' \
    "$API_CLIENTS" "$api_statuses" "$api_slowest" "$QUEUE_WAIT" "$(( bound - QUEUE_WAIT ))" "$bound" \
    "$(awk -v s="$api_slowest" -v b="$bound" -v st="$api_statuses" 'BEGIN {
        ok = (s <= b + 1); n = split(st, parts, " ");
        for (i = 1; i <= n; i++) { split(parts[i], kv, ":"); if (kv[1] != "500" && kv[1] != "503") ok = 0 }
        print (ok ? "all 500/503 within the bound" : "NOT all 500/503 within the bound") }')"
wait_for_url "http://127.0.0.1:$PORT/api/ac/track/1"

# 3. The slowest result route.
ALL_CARS="$(seq -s, 1 40)"
SLOW="/api/ac/bestlap/track/1/cars/$ALL_CARS/page/1/entries/50"
$CLIENT python3 "$WORK/loop.py" "$PORT" "$SLOW" "$SLOW_CLIENTS" "$SLOW_SECONDS" >"$WORK/slow.out" &
slow_pid=$!
read -r requests p50 p99 max errors < <(measure "$INDEX" "$INDEX_CONNECTIONS" "$SLOW_SECONDS")
wait "$slow_pid"
slow_p99="$p99"
slow_statuses="$(awk '{ NF--; print }' "$WORK/slow.out")"
slow_slowest="$(awk '{ print $NF }' "$WORK/slow.out")"
printf '\n3. %s clients on the best laps of track 1 (40 cars) for %s s: answers %s, slowest %s s\n' \
    "$SLOW_CLIENTS" "$SLOW_SECONDS" "$slow_statuses" "$slow_slowest"
printf '   /index.html, wrk -c%s: %s requests, p50 %s ms, p99 %s ms (%sx the floor), %s errors: %s\n' \
    "$INDEX_CONNECTIONS" "$requests" "$p50" "$p99" "$(ratio "$p99" "$floor_p99")" "$errors" \
    "$(awk -v p="$p99" 'BEGIN { print (p < 50 ? "p99 under 50 ms" : "p99 NOT under 50 ms") }')"

read -r requests p50 p99 max errors < <(measure "$INDEX" "$INDEX_CONNECTIONS" 10)
printf '\n   floor again: p50 %s ms, p99 %s ms; mean p99 of the two %s ms; ratios of p99 to that mean: frozen %s, slow route %s\n' \
    "$p50" "$p99" "$(awk -v a="$floor_p99" -v b="$p99" 'BEGIN { printf "%.2f", (a + b) / 2 }')" \
    "$(ratio "$frozen_p99" "$(awk -v a="$floor_p99" -v b="$p99" 'BEGIN { print (a + b) / 2 }')")" \
    "$(ratio "$slow_p99" "$(awk -v a="$floor_p99" -v b="$p99" 'BEGIN { print (a + b) / 2 }')")"

# 4. Idle connections under a 1,024 open-file limit.
IDLE_PORT="$(free_port)"
start_server "$WORK/idle" "$IDLE_PORT" console info "ulimit -n 1024"
IDLE_INDEX="http://127.0.0.1:$IDLE_PORT/index.html"
read -r requests p50 p99 max errors < <(measure "$IDLE_INDEX" "$INDEX_CONNECTIONS" 5)
idle_floor="$p99"
$CLIENT python3 "$WORK/idle.py" "$IDLE_PORT" "$IDLE_CONNECTIONS" "$WORK/idle.go" >"$WORK/idle.out" &
idle_pid=$!
until grep -q opened "$WORK/idle.out" 2>/dev/null; do
    kill -0 "$idle_pid" 2>/dev/null || { log "the idle client ended:"; cat "$WORK/idle.out" >&2; exit 1; }
    sleep 0.2
done
read -r requests p50 p99 max errors < <(measure "$IDLE_INDEX" "$INDEX_CONNECTIONS" 10)
touch "$WORK/idle.go"
wait "$idle_pid"
closed="$(tail -1 "$WORK/idle.out")"
printf '\n4. %s idle connections to a server limited to 1,024 open files (%s):\n' "$IDLE_CONNECTIONS" \
    "$(grep -o 'Open-file limit[^]]*$' "$WORK/idle/velmora.out" | head -1)"
printf '   /index.html, wrk -c%s: %s requests, p50 %s ms, p99 %s ms (%sx its own floor %s ms), %s errors; %s idle connections closed to make room\n' \
    "$INDEX_CONNECTIONS" "$requests" "$p50" "$p99" "$(ratio "$p99" "$idle_floor")" "$idle_floor" "$errors" "$closed"

# 5. A flood of requests for a missing image, logged to a file at level info.
bench_sql "$SCHEMA" -e "INSERT INTO car (car_id, display_name, name, manufacturer, car_class) VALUES (9001, 'Missing', 'no_badge_car', 'Maker', 'GT3')"
FLOOD_PORT="$(free_port)"
start_server "$WORK/flood" "$FLOOD_PORT" file info ":"
log_file() { ls -t "$WORK"/flood/logs/*.log | head -1; }
sleep 4 # the log is flushed every 3 s
before_lines=$(cat "$WORK"/flood/logs/*.log | wc -l)
before_bytes=$(cat "$WORK"/flood/logs/*.log | wc -c)
read -r requests p50 p99 max errors < <(measure "http://127.0.0.1:$FLOOD_PORT/images/ac/car/9001/badge" 4 "$FLOOD_SECONDS")
sleep 4
lines=$(( $(cat "$WORK"/flood/logs/*.log | wc -l) - before_lines ))
bytes=$(( $(cat "$WORK"/flood/logs/*.log | wc -c) - before_bytes ))
printf '\n5. %s s of requests for a missing badge (wrk -c4, log level info, to a file): %s requests (%s answered other than 2xx/3xx: the 404s)\n' \
    "$FLOOD_SECONDS" "$requests" "$errors"
awk -v l="$lines" -v b="$bytes" -v r="$requests" -v s="$FLOOD_SECONDS" 'BEGIN {
    printf "   the log grew by %d lines, %d bytes: %.6f lines and %.4f bytes per request, %.0f bytes an hour (%.1f KB)\n",
        l, b, (r > 0 ? l / r : 0), (r > 0 ? b / r : 0), b * 3600 / s, b * 3600 / s / 1024 }'
echo "   lines of the flood, by kind:"
tail -c "$bytes" "$(log_file)" | sed -E 's/^\[[^]]*\] \[thread-[0-9]+\] \[[a-z]+\] //; s/[0-9]+ more like this.*/N more like this .../; s/: .*//' |
    sort | uniq -c | sort -rn | head -10 | sed 's/^/     /'
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (shared machine)"
