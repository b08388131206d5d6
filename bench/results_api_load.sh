#!/usr/bin/env bash
# The best-lap and driver routes of VelmoraHttp under load, with wrk on
# loopback: 16 connections by default, latency percentiles per route.
#
# Generates a private database in bulk (bench/results_api_data.sql): 1,000,000
# stints over 5,000 events, of which 100,000 over 500 events on track layout
# 1, and a driver with about 5,000 stints. Measures
#   - the best laps of track layout 1 over all 40 cars (page 1) and over one
#     class of 10 cars (page 0, the last page), and of one event of that track;
#   - the driver detail of that driver, and of an ordinary driver;
#   - the peer: the single-row record route /api/ac/track/1 of the same server
#     against the same database in the same run, so the ratio says what the
#     result queries cost over the server's own floor on this (shared) machine.
# Before the load, every statement the measured routes send is taken from the
# database's general log and shown with EXPLAIN.
#
# Installs wrk and nginx-light when missing (apt-get), builds VelmoraHttp in Release
# (build/release) and starts a private MariaDB of its own
# ($BUILD_DIR/results-bench-db), stopped at the end.
#
#   bench/results_api_load.sh
#
# "alone p50/p99" is the same route with one connection: the service time of
# one request with nothing else in flight.
#
# "after a change p50/max" is the first request after a write that the
# route's answer follows (a stint's laps, a summary row's time), MISSES (20)
# times: what an answer costs when it has to be built (the cache of built
# answers cannot help); each build in turn gets the same writes.
#
# Settings (environment): CONNECTIONS (16), WRK_THREADS (2), DURATION (10s),
# SERVER_THREADS (8), BUFFER_POOL (1G: the InnoDB buffer pool, so the data
# stays in memory as on a production server), BEFORE_BINARY (another
# VelmoraHttp, for example one built from an earlier commit: started beside
# this build's on the same database and measured route by route in turn with
# it, each route's line marked "(before)").
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
CONNECTIONS="${CONNECTIONS:-16}"
WRK_THREADS="${WRK_THREADS:-2}"
DURATION="${DURATION:-10s}"
SERVER_THREADS="${SERVER_THREADS:-8}"
BUFFER_POOL="${BUFFER_POOL:-1G}"
SCHEMA="velmora_results_bench"

source "$REPO/bench/common.sh"

build_release VelmoraHttp

WORK="$(mktemp -d /tmp/velmora-results-bench-XXXXXX)"
chmod 755 "$WORK"
SERVER_PID=""
export VELMORA_DB_DIR="$BUILD_DIR/results-bench-db"
cleanup() {
    for pid in "$SERVER_PID" "${BEFORE_PID:-}"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# --- the database ---------------------------------------------------------------
eval "$("$REPO/scripts/db" start)"
sql() { bench_sql "$@"; }
sql -e "SET GLOBAL innodb_buffer_pool_size = $(numfmt --from=iec "$BUFFER_POOL")"
sql -e "DROP DATABASE IF EXISTS $SCHEMA; CREATE DATABASE $SCHEMA CHARACTER SET utf8mb4"
cat "$REPO"/data/schema/*.sql | sql "$SCHEMA"
log "generating the data"
start=$(date +%s)
sql "$SCHEMA" <"$REPO/bench/results_api_data.sql" >/dev/null
fill_track_best_laps "$SCHEMA"
log "generated in $(( $(date +%s) - start )) s"
sql -t "$SCHEMA" -e "SELECT
    (SELECT COUNT(*) FROM session_stint) AS stints,
    (SELECT COUNT(*) FROM event) AS events,
    (SELECT COUNT(*) FROM session_stint st JOIN session s ON st.session_id = s.session_id
       JOIN event e ON s.event_id = e.event_id WHERE e.track_config_id = 1) AS stints_on_track_1,
    (SELECT COUNT(DISTINCT s.event_id) FROM session_stint st JOIN session s ON st.session_id = s.session_id
       JOIN event e ON s.event_id = e.event_id WHERE e.track_config_id = 1) AS events_on_track_1,
    (SELECT COUNT(*) FROM session_stint WHERE user_id = 1) AS stints_of_driver_1,
    (SELECT COUNT(*) FROM session_stint WHERE user_id = 2) AS stints_of_driver_2"

# --- the server -----------------------------------------------------------------
PORT="$(free_port)"
mkdir -p "$WORK/html"
BENCH_SCHEMA="$SCHEMA"
write_http_config "$WORK/config.toml" "$PORT" "$WORK/html"
(cd "$WORK" && exec "$BUILD_DIR/VelmoraHttp" "$WORK/config.toml" >"$WORK/velmora.out" 2>&1) &
SERVER_PID=$!
wait_for_server() {
    for _ in $(seq 1 200); do
        curl -fs -o /dev/null "http://127.0.0.1:$1/api/ac/track/1" && return 0
        kill -0 "$2" 2>/dev/null || { log "VelmoraHttp ended:"; cat "$3" >&2; exit 1; }
        sleep 0.1
    done
}
wait_for_server "$PORT" "$SERVER_PID" "$WORK/velmora.out"
BEFORE_BASE=""
if [ -n "${BEFORE_BINARY:-}" ]; then
    BEFORE_PORT="$(free_port)"
    mkdir -p "$WORK/before"
    write_http_config "$WORK/before/config.toml" "$BEFORE_PORT" "$WORK/html"
    (cd "$WORK/before" && exec "$BEFORE_BINARY" "$WORK/before/config.toml" >"$WORK/before/velmora.out" 2>&1) &
    BEFORE_PID=$!
    wait_for_server "$BEFORE_PORT" "$BEFORE_PID" "$WORK/before/velmora.out"
    BEFORE_BASE="http://127.0.0.1:$BEFORE_PORT"
fi

ALL_CARS="$(seq -s, 1 40)"
CLASS_CARS="$(seq -s, 4 4 40)"
BASE="http://127.0.0.1:$PORT"
ROUTES=(
    "best laps, track 1, 40 cars, page 1|/api/ac/bestlap/track/1/cars/$ALL_CARS/page/1/entries/50"
    "best laps, track 1, 10 cars, page 0|/api/ac/bestlap/track/1/cars/$CLASS_CARS/page/0/entries/50"
    "best laps, event 250, 40 cars|/api/ac/bestlap/event/250/cars/$ALL_CARS/page/1/entries/50"
    "driver detail, 5,000 stints|/api/ac/user/1/summary"
    "driver detail, 200 stints|/api/ac/user/2/summary"
    "peer: one track record|/api/ac/track/1"
)
# Per route, a write its answer follows, with @D@ for +1 or -1 by turns (so
# the data keeps its shape); none for the peer.
FIRST_STINT_OF_EVENT_250="(SELECT MIN(st.session_stint_id) FROM session_stint st JOIN session s ON st.session_id = s.session_id WHERE s.event_id = 250)"
CHANGES=(
    "UPDATE track_best_lap SET time = time + @D@ WHERE track_config_id = 1 AND car_id = 1 ORDER BY user_id LIMIT 1"
    "UPDATE track_best_lap SET time = time + @D@ WHERE track_config_id = 1 AND car_id = 4 ORDER BY user_id LIMIT 1"
    "UPDATE session_stint SET laps = laps + @D@ WHERE session_stint_id = (SELECT id FROM (SELECT $FIRST_STINT_OF_EVENT_250 AS id) AS f)"
    "UPDATE session_stint SET laps = laps + @D@ WHERE user_id = 1 ORDER BY session_stint_id LIMIT 1"
    "UPDATE session_stint SET laps = laps + @D@ WHERE user_id = 2 ORDER BY session_stint_id LIMIT 1"
    ""
)
MISSES="${MISSES:-20}"

# What each route answers (checked, so a broken route cannot look fast).
cat >"$WORK/check.py" <<'PY'
import json, sys
name = sys.argv[1]
answer = json.load(sys.stdin)
assert answer["status"] == "success", answer
if "bestlaps" in answer:
    page = answer["bestlaps"]
    print("%s: %d laps on page %d" % (name, len(page["laps"]), page["page"]))
elif "driver" in answer:
    driver = answer["driver"]
    print("%s: %d events, %d laps, %d km" % (name, driver["total_events"], driver["total_laps"],
                                              driver["total_distance_driven_km"]))
else:
    print("%s: answered" % name)
PY
for spec in "${ROUTES[@]}"; do
    IFS='|' read -r name path <<<"$spec"
    curl -fs --compressed "$BASE$path" | python3 "$WORK/check.py" "$name"
done
# Both builds must give the same answer (the driver pages hold "time ago" in
# seconds, which can tick between the two requests).
if [ -n "$BEFORE_BASE" ]; then
    for spec in "${ROUTES[@]}"; do
        IFS='|' read -r name path <<<"$spec"
        if cmp -s <(curl -fs --compressed "$BEFORE_BASE$path") <(curl -fs --compressed "$BASE$path"); then
            echo "$name: the same answer as before"
        else
            echo "$name: ANSWER DIFFERS from before"
        fi
    done
fi

# --- the statements and their plans ---------------------------------------------
sql -e "SET GLOBAL general_log_file = '$WORK/general.log', general_log = 1"
for spec in "${ROUTES[@]:0:5}"; do
    IFS='|' read -r name path <<<"$spec"
    curl -fs -o /dev/null "$BASE$path"
done
sql -e "SET GLOBAL general_log = 0"
echo
echo "Statements of the measured routes, with EXPLAIN:"
grep -a -P '\sQuery\tSELECT ' "$WORK/general.log" | sed -E 's/^.*Query\t//' | awk '!seen[$0]++' >"$WORK/selects.sql" || true
while IFS= read -r statement; do
    echo
    echo "${statement:0:400}$([ ${#statement} -gt 400 ] && echo ' ...')"
    sql -t "$SCHEMA" -e "EXPLAIN $statement"
done <"$WORK/selects.sql"
[ -s "$WORK/selects.sql" ] || log "no SELECT statements found in the general log"

# --- the load -------------------------------------------------------------------
# Runs wrk with $1 connections on path $2 and prints "<requests/s> <p50 ms>
# <p99 ms> <errors>". Requests slower than 30 s count as errors (timeouts).
measure() {
    local threads=$(( $1 < WRK_THREADS ? $1 : WRK_THREADS ))
    wrk -t "$threads" -c "$1" -d 2s --timeout 30s "$BASE$2" >/dev/null
    wrk -t "$threads" -c "$1" -d "$DURATION" --timeout 30s --latency "$BASE$2" | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rps = $2 }
        /Non-2xx or 3xx responses/ { errors += $NF }
        /Socket errors/ { for (i = 3; i <= NF; i += 2) errors += $(i + 1) }
        END { printf "%.1f %.2f %.2f %d\n", rps, p50, p99, errors }'
}

echo
printf '%-38s %9s %9s %9s %7s %11s %17s\n' "route (wrk -c$CONNECTIONS, $SERVER_THREADS threads)" \
    "req/s" "p50 ms" "p99 ms" "errors" "p99 / peer" "alone p50/p99 ms"
results=()
AFTER_BASE="$BASE"
for spec in "${ROUTES[@]}"; do
    IFS='|' read -r name path <<<"$spec"
    if [ -n "$BEFORE_BASE" ]; then
        BASE="$BEFORE_BASE"
        alone="$(measure 1 "$path" | awk '{ print $2 "/" $3 }')"
        results+=("$name (before)|$(measure "$CONNECTIONS" "$path") $alone")
        BASE="$AFTER_BASE"
    fi
    alone="$(measure 1 "$path" | awk '{ print $2 "/" $3 }')"
    results+=("$name|$(measure "$CONNECTIONS" "$path") $alone")
done
# The first request after a change, MISSES times: "<p50 ms>/<max ms>".
after_change() {
    local base="$1" path="$2" change="$3" times=()
    for i in $(seq 1 "$MISSES"); do
        sql "$SCHEMA" -e "${change//@D@/$(( i % 2 ? 1 : -1 ))}"
        times+=("$(curl -fs -o /dev/null -w '%{time_total}' --compressed "$base$path")")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 * 1000 } END { printf "%.2f/%.2f", v[int((NR + 1) / 2)], v[NR] }'
}
misses=()
for index in "${!ROUTES[@]}"; do
    IFS='|' read -r name path <<<"${ROUTES[$index]}"
    [ -n "${CHANGES[$index]}" ] || continue
    if [ -n "$BEFORE_BASE" ]; then
        misses+=("$name (before)|$(after_change "$BEFORE_BASE" "$path" "${CHANGES[$index]}")")
    fi
    misses+=("$name|$(after_change "$AFTER_BASE" "$path" "${CHANGES[$index]}")")
done
peer_p99="$(awk '{ print $3 }' <<<"${results[-1]#*|}")"
for result in "${results[@]}"; do
    IFS='|' read -r name figures <<<"$result"
    read -r rps p50 p99 errors alone <<<"$figures"
    ratio="$(awk -v a="$p99" -v b="$peer_p99" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
    printf '%-38s %9s %9s %9s %7s %11s %17s\n' "$name" "$rps" "$p50" "$p99" "$errors" "$ratio" "$alone"
done
echo
printf '%-38s %25s\n' "route" "after a change p50/max ms"
for miss in "${misses[@]}"; do
    IFS='|' read -r name figures <<<"$miss"
    printf '%-38s %25s\n' "$name" "$figures"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (shared machine)"
