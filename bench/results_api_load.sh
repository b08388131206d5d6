#!/usr/bin/env bash
# The best-lap and driver routes of VelmoraHttp under load, with wrk on
# loopback: 16 connections by default, latency percentiles per route, each
# beside two peers measured in the same run, route by route in turn:
#   - nginx serving the same bytes: the route's answer saved as a static file
#     and served with the same content type and encoding (what the machine
#     gives for those bytes over HTTP at the time);
#   - the statements alone: the statements the server sent for one such
#     request (taken from the database's general log) run by a bare client,
#     MariaDB's own library (bench_StatementLoad), with as many connections as
#     wrk has (what the database gives for that work at the time).
# The ratios to both say what the server adds over its peer and its floor.
#
# Generates a private database in bulk (bench/results_api_data.sql): 1,000,000
# stints over 5,000 events, of which 100,000 over 500 events on track layout
# 1, and a driver with about 5,000 stints. Measures
#   - the best laps of track layout 1 over all 40 cars (page 1) and over one
#     class of 10 cars (page 0, the last page), and of one event of that track;
#   - the driver detail of that driver, and of an ordinary driver;
#   - the single-row record route /api/ac/track/1.
# Every statement the measured routes send, a built answer's and a kept
# answer's, is shown with EXPLAIN before the load.
#
# Installs wrk and nginx-light when missing (apt-get), builds VelmoraHttp and
# bench_StatementLoad in Release (build/release) and starts a private MariaDB
# of its own ($BUILD_DIR/results-bench-db), stopped at the end.
#
#   bench/results_api_load.sh
#
# Under load the server answers from its kept answers after checking each
# one's validator (one cheap statement), so the statements of a request under
# load are the validator's; "alone p50/p99" is the same route (and peers) with
# one connection: the service time of one request with nothing else in flight.
#
# "after a change p50/max" is the first request after a write that the
# route's answer follows (a stint's laps, a summary row's time), MISSES (20)
# times: what an answer costs when it has to be built (the kept answers cannot
# help); each build in turn gets the same writes. Its floor is the statements
# such a request sent (validator and build), run by the bare client after the
# same write as often, in turns with the requests.
#
# Settings (environment): CONNECTIONS (16), WRK_THREADS (2), DURATION (10s),
# SERVER_THREADS (8: server threads and nginx workers), SERVER_CPUS (every
# core: where both servers run), BUFFER_POOL (1G: the InnoDB buffer pool, so
# the data stays in memory as on a production server), BEFORE_BINARY (another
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
SERVER_CPUS="${SERVER_CPUS:-0-$(( $(nproc) - 1 ))}"
BUFFER_POOL="${BUFFER_POOL:-1G}"
SCHEMA="velmora_results_bench"

source "$REPO/bench/common.sh"

build_release VelmoraHttp bench_StatementLoad

WORK="$(mktemp -d /tmp/velmora-results-bench-XXXXXX)"
chmod 755 "$WORK"
SERVER_PID=""
PIDS=() # nginx (start_nginx)
export VELMORA_DB_DIR="$BUILD_DIR/results-bench-db"
cleanup() {
    for pid in "$SERVER_PID" "${BEFORE_PID:-}" "${PIDS[@]}"; do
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
(cd "$WORK" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$WORK/config.toml" >"$WORK/velmora.out" 2>&1) &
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
    (cd "$WORK/before" && exec taskset -c "$SERVER_CPUS" "$BEFORE_BINARY" "$WORK/before/config.toml" >"$WORK/before/velmora.out" 2>&1) &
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
    "one track record|/api/ac/track/1"
)
# Per route, a write its answer follows, with @D@ for the amount (taken back
# afterwards, so the data keeps its shape); none for the single record.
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

# --- the statements of each route ---------------------------------------------------
# The statements one request sends, one a line, taken from the general log:
# capture_statements <base url> <path> <file>. Only this script's requests run
# meanwhile; the client's own statements of this log switch are left out.
sql -e "SET GLOBAL log_output = 'TABLE'"
capture_statements() {
    sql -e "SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
    curl -fs -o /dev/null "$1$2"
    sql -e "SET GLOBAL general_log = 0"
    sql -N -r -B -e "SELECT REPLACE(REPLACE(argument, '\n', ' '), '\r', ' ') FROM mysql.general_log
        WHERE command_type = 'Query' AND argument NOT LIKE '%general_log%'
          AND (argument LIKE 'SELECT%' OR argument LIKE 'WITH%' OR argument LIKE '(%')" >"$3"
}
# Per route: statements/<index>.built (the first request after a change:
# validator and build) and statements/<index>.kept (the next request: the
# kept answer's validator).
mkdir -p "$WORK/statements"
for index in "${!ROUTES[@]}"; do
    IFS='|' read -r name path <<<"${ROUTES[$index]}"
    change="${CHANGES[$index]}"
    [ -z "$change" ] || sql "$SCHEMA" -e "${change//@D@/1}"
    capture_statements "$BASE" "$path" "$WORK/statements/$index.built"
    capture_statements "$BASE" "$path" "$WORK/statements/$index.kept"
    [ -z "$change" ] || sql "$SCHEMA" -e "${change//@D@/-1}"
    echo "$name: $(wc -l <"$WORK/statements/$index.built") statements built," \
         "$(wc -l <"$WORK/statements/$index.kept") kept"
done
sql -e "TRUNCATE mysql.general_log"

echo
echo "Statements of the measured routes, with EXPLAIN:"
cat "$WORK"/statements/* | awk '!seen[$0]++' >"$WORK/selects.sql"
while IFS= read -r statement; do
    echo
    echo "${statement:0:400}$([ ${#statement} -gt 400 ] && echo ' ...')"
    sql -t "$SCHEMA" -e "EXPLAIN $statement"
done <"$WORK/selects.sql"
[ -s "$WORK/selects.sql" ] || log "no SELECT statements found in the general log"

# --- nginx serving the same bytes ---------------------------------------------------
# Each route's answer as the server gives it to wrk (which asks for no
# encoding), saved under the route's path; nginx serves it with the server's
# content type and encoding, which every route must share.
# answer_headers <base url> <path> <file>: the answer saved, its headers printed.
answer_headers() { curl -fs -D - -o "$3" "$1$2" | tr -d '\r' | grep -i -E '^(content-type|content-encoding):' | sort; }
HEADERS=""
for spec in "${ROUTES[@]}"; do
    IFS='|' read -r name path <<<"$spec"
    mkdir -p "$WORK/static$(dirname "$path")"
    headers="$(answer_headers "$BASE" "$path" "$WORK/static$path")"
    [ -z "$HEADERS" ] || [ "$headers" = "$HEADERS" ] \
        || { log "$name answers other headers than the first route: $headers"; exit 1; }
    HEADERS="$headers"
done
CONTENT_TYPE="$(sed -n 's/^content-type: *//Ip' <<<"$HEADERS")"
CONTENT_ENCODING="$(sed -n 's/^content-encoding: *//Ip' <<<"$HEADERS")"
NGINX_PORT="$(free_port)"
NGINX_BASE="http://127.0.0.1:$NGINX_PORT"
start_nginx "$NGINX_PORT" "$WORK/static" "$NGINX_BASE/api/ac/track/1" "
        location /api/ {
            types { }
            default_type \"$CONTENT_TYPE\";
            $([ -n "$CONTENT_ENCODING" ] && echo "add_header Content-Encoding $CONTENT_ENCODING;")
        }" || { log "nginx did not start:"; cat "$WORK/nginx-error.log" >&2; exit 1; }
for spec in "${ROUTES[@]}"; do
    IFS='|' read -r name path <<<"$spec"
    cmp -s <(curl -fs "$NGINX_BASE$path") "$WORK/static$path" \
        || { log "nginx does not serve the saved answer of $name"; exit 1; }
    [ "$(answer_headers "$NGINX_BASE" "$path" /dev/null)" = "$HEADERS" ] \
        || { log "nginx answers $name with other headers"; exit 1; }
done
echo
echo "answers: $(tr '\n' ' ' <<<"$HEADERS"); nginx serves the same bytes with the same headers"

# --- the load -------------------------------------------------------------------
# Prints "<requests/s> <p50 ms> <p99 ms> <errors>" of wrk with $2 connections
# on URL $1$3. Requests slower than 30 s count as errors (timeouts).
measure() {
    local threads=$(( $2 < WRK_THREADS ? $2 : WRK_THREADS ))
    wrk -t "$threads" -c "$2" -d 2s --timeout 30s "$1$3" >/dev/null
    wrk -t "$threads" -c "$2" -d "$DURATION" --timeout 30s --latency "$1$3" | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rps = $2 }
        /Non-2xx or 3xx responses/ { errors += $NF }
        /Socket errors/ { for (i = 3; i <= NF; i += 2) errors += $(i + 1) }
        END { printf "%.1f %.2f %.2f %d\n", rps, p50, p99, errors }'
}
case "$DURATION" in
    *m) DURATION_SECONDS=$(( ${DURATION%m} * 60 )) ;;
    *s) DURATION_SECONDS="${DURATION%s}" ;;
    *) DURATION_SECONDS="$DURATION" ;;
esac
# The same for the statements in file $2 with $1 connections: "<requests/s>
# <p50 ms> <p99 ms> <errors>"; "- - - 0" when the request sent none.
measure_statements() {
    [ -s "$2" ] || { echo "- - - 0"; return; }
    "$BUILD_DIR/bench/bench_StatementLoad" "$SCHEMA" "$2" "$1" "${DURATION_SECONDS}s" | awk '{ print $1, $2, $3, $5 }'
}
# "<measure> <p50>/<p99> alone" of one of the three for route $index.
measure_one() {
    local what="$1" path="$2" index="$3" figures alone
    case "$what" in
        velmora|before)
            local base="$AFTER_BASE"
            [ "$what" = before ] && base="$BEFORE_BASE"
            alone="$(measure "$base" 1 "$path" | awk '{ print $2 "/" $3 }')"
            figures="$(measure "$base" "$CONNECTIONS" "$path")" ;;
        nginx)
            alone="$(measure "$NGINX_BASE" 1 "$path" | awk '{ print $2 "/" $3 }')"
            figures="$(measure "$NGINX_BASE" "$CONNECTIONS" "$path")" ;;
        statements)
            alone="$(measure_statements 1 "$WORK/statements/$index.kept" | awk '{ print $2 "/" $3 }')"
            figures="$(measure_statements "$CONNECTIONS" "$WORK/statements/$index.kept")" ;;
    esac
    echo "$figures $alone"
}

AFTER_BASE="$BASE"
declare -A FIGURES
for index in "${!ROUTES[@]}"; do
    IFS='|' read -r name path <<<"${ROUTES[$index]}"
    # The three (four with the earlier build) take turns: who goes first moves on each route.
    order=(velmora nginx statements)
    [ -n "$BEFORE_BASE" ] && order+=(before)
    for turn in "${!order[@]}"; do
        what="${order[$(( (turn + index) % ${#order[@]} ))]}"
        log "$name: $what"
        FIGURES[$index $what]="$(measure_one "$what" "$path" "$index")"
    done
done
# "<p50>/<max>" of the numbers on standard input.
p50_max() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f/%.2f", v[int((NR + 1) / 2)], v[NR] }'; }
# The first request after a change (ms), MISSES times, and in turn the
# statements such a request sent (file $4) run by the bare client after the
# same change: "<p50>/<max> <p50>/<max>". Every change is +1, so the server
# never meets data it kept an answer for; the total is taken back at the end,
# so the data keeps its shape.
after_change() {
    local base="$1" path="$2" change="$3" statements="$4" times=() floor=()
    for i in $(seq 1 "$MISSES"); do
        sql "$SCHEMA" -e "${change//@D@/1}"
        times+=("$(curl -fs -o /dev/null -w '%{time_total}' --compressed "$base$path" | awk '{ print $1 * 1000 }')")
        sql "$SCHEMA" -e "${change//@D@/1}"
        floor+=("$("$BUILD_DIR/bench/bench_StatementLoad" "$SCHEMA" "$statements" 1 1x | awk '{ print $2 }')")
    done
    sql "$SCHEMA" -e "${change//@D@/-$((2 * MISSES))}"
    echo "$(printf '%s\n' "${times[@]}" | p50_max) $(printf '%s\n' "${floor[@]}" | p50_max)"
}
misses=()
for index in "${!ROUTES[@]}"; do
    IFS='|' read -r name path <<<"${ROUTES[$index]}"
    [ -n "${CHANGES[$index]}" ] || continue
    if [ -n "$BEFORE_BASE" ]; then
        misses+=("$name (before)|$(after_change "$BEFORE_BASE" "$path" "${CHANGES[$index]}" "$WORK/statements/$index.built")")
    fi
    misses+=("$name|$(after_change "$AFTER_BASE" "$path" "${CHANGES[$index]}" "$WORK/statements/$index.built")")
done

# --- the tables -----------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else printf "-" }'; }
echo
echo "wrk -c$CONNECTIONS, $SERVER_THREADS server threads and nginx workers; statements: the bare client with as many"
echo "connections; x nginx, x stmts: the route's requests/s over theirs; alone: p50/p99 ms with one connection"
printf '%-38s %9s %8s %8s %6s | %9s %8s | %9s %8s | %7s %7s | %13s %13s %13s\n' route \
    "req/s" "p50 ms" "p99 ms" errors "nginx/s" "p99 ms" "stmts/s" "p99 ms" "x nginx" "x stmts" \
    "alone" "nginx alone" "stmts alone"
for index in "${!ROUTES[@]}"; do
    IFS='|' read -r name path <<<"${ROUTES[$index]}"
    read -r nrps np50 np99 nerrors nalone <<<"${FIGURES[$index nginx]}"
    read -r srps sp50 sp99 serrors salone <<<"${FIGURES[$index statements]}"
    for what in before velmora; do
        [ -n "${FIGURES[$index $what]:-}" ] || continue
        read -r rps p50 p99 errors alone <<<"${FIGURES[$index $what]}"
        label="$name"
        [ "$what" != before ] || label="$name (before)"
        printf '%-38s %9s %8s %8s %6s | %9s %8s | %9s %8s | %7s %7s | %13s %13s %13s\n' "$label" \
            "$rps" "$p50" "$p99" "$((errors + nerrors + serrors))" "$nrps" "$np99" "$srps" "$sp99" \
            "$(ratio "$rps" "$nrps")" "$(ratio "$rps" "$srps")" "$alone" "$nalone" "$salone"
    done
done
echo
echo "first request after a change, $MISSES times (curl, new connection each); stmts: the statements such a request"
echo "sent, run by the bare client after the same change as often, in turns with it; x stmts: p50 over theirs"
printf '%-38s %18s %18s %8s\n' route "p50/max ms" "stmts p50/max ms" "x stmts"
for miss in "${misses[@]}"; do
    IFS='|' read -r name figures <<<"$miss"
    read -r server floor <<<"$figures"
    printf '%-38s %18s %18s %8s\n' "$name" "$server" "$floor" "$(ratio "${server%/*}" "${floor%/*}")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (shared machine)"
