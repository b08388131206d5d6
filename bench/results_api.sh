#!/usr/bin/env bash
# Load benchmark of the results API: VelmoraHttp (Release, 4 I/O threads)
# against a database of 500 events, 5,000 sessions, 100,000 stints,
# 50,000 drivers and 1,000,000 laps (2,000 of them with a 17 KB telemetry blob),
# generated here with bulk inserts into a private MariaDB (scripts/db).
#
# Per route, wrk with 64 connections gives requests/s and the 99th percentile
# of the latency. The peer is nginx, running beside VelmoraHttp on the same
# cores and serving the very bytes VelmoraHttp answered for the same request
# targets (each answer stored as a file, found by a map of the targets). Subject
# and peer take turns route by route, ROUNDS times, so both meet the same
# machine. The CPU time per request is counted for VelmoraHttp, for MariaDB
# while VelmoraHttp is loaded (its share of each answer) and for nginx; the
# table gives both rates and their ratio, and VelmoraHttp's CPU with and
# without the database's against nginx's. Before the load, the plan of every
# record query is printed with EXPLAIN (bench_ResultsApiExplain).
#
#   bench/results_api.sh                      # the whole run, about 6 minutes on a loaded machine
#   DURATION=30 bench/results_api.sh          # longer wrk runs
#   EXPLAIN_ONLY=1 bench/results_api.sh       # generate and print the plans, no load
#   HTTP_BINARY=path/to/VelmoraHttp bench/results_api.sh   # another build, not rebuilt
#
# Settings (environment): BUILD_DIR (build/bench-release), BENCH_DIR
# (build/bench-results-api: database, configuration, logs, results), DURATION
# (5 s per route and turn), ROUNDS (2), SERVER_CPUS (0-3: VelmoraHttp and nginx),
# LOAD_CPUS (4-7: wrk), JOBS (2), HTTP_BINARY, EXPLAIN (0: no plans). The
# generated database is kept between runs; remove BENCH_DIR to generate it again.
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/bench-release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-results-api}"
DURATION="${DURATION:-5}"
ROUNDS="${ROUNDS:-2}"
SERVER_CPUS="${SERVER_CPUS:-0-3}"
LOAD_CPUS="${LOAD_CPUS:-4-7}"
JOBS="${JOBS:-2}"
CONNECTIONS=64
SERVER_THREADS=4
WRK_THREADS=4
DATABASE=velmora_bench
ROWS_MARK="500 events, 5000 sessions, 50000 users, 1000000 laps"

source "$REPO/bench/common.sh"
install_peers
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

# --- build ---------------------------------------------------------------------------
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
TARGETS=()
[ "${EXPLAIN:-1}" = 0 ] || TARGETS+=(bench_ResultsApiExplain)
[ -n "${EXPLAIN_ONLY:-}" ] || [ -n "${HTTP_BINARY:-}" ] || TARGETS+=(VelmoraHttp)
if [ ${#TARGETS[@]} != 0 ]; then
    cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}" >/dev/null
fi
HTTP_BINARY="${HTTP_BINARY:-$BUILD_DIR/VelmoraHttp}"

# --- private database ------------------------------------------------------------------
mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
export VELMORA_DB_DIR="$BENCH_DIR/db"
SERVER_PID=""
NGINX_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    "$REPO/scripts/db" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
eval "$("$REPO/scripts/db" start)"
SOCK="$VELMORA_TEST_DB_SOCKET"
DB_PID="$(cat "$VELMORA_DB_DIR/mysqld.pid")"
sql() { mariadb --no-defaults -S "$SOCK" -uroot "$@"; }

generate() {
    log "generating $ROWS_MARK"
    sql -e "DROP DATABASE IF EXISTS $DATABASE; CREATE DATABASE $DATABASE CHARACTER SET utf8mb4"
    sql "$DATABASE" < "$REPO/data/schema/velmora-schema.sql"
    local started=$SECONDS
    sql "$DATABASE" <<'SQL'
INSERT INTO track_config (track_config_id, track_name, config_name, display_name, country, city, length)
  SELECT seq, CONCAT('track_', seq), 'gp', CONCAT('Track ', seq), 'Italy', 'Monza', 4000 + seq FROM seq_1_to_20;
INSERT INTO car (car_id, display_name, name, manufacturer, car_class)
  SELECT seq, CONCAT('Car ', seq), CONCAT('car_', seq), 'Maker', 'GT3' FROM seq_1_to_50;
INSERT INTO event (event_id, server_name, track_config_id, name, team_event, active, practice_duration,
                   quali_duration, race_duration, race_wait_time)
  SELECT seq, CONCAT('Server ', seq MOD 7), 1 + seq MOD 20, CONCAT('Event ', seq), 0, 1, 30, 20, 60, 60
  FROM seq_1_to_500;
-- Ten finished sessions per event, practice, qualifying and race in turn.
INSERT INTO session (session_id, event_id, type, track_time, name, start_time, duration_min, elapsed_ms, laps,
                     weather, air_temp, road_temp, start_grip, current_grip, is_finished, finish_time,
                     last_activity, http_port)
  SELECT seq, 1 + (seq - 1) DIV 10, (seq - 1) MOD 3, '0', ELT(1 + (seq - 1) MOD 3, 'Practice', 'Qualifying', 'Race'),
         TIMESTAMP('2024-01-01') + INTERVAL seq HOUR, 60, 3600000, 0, '3_clear', 21.5, 30.25, 0.96, 0.99, 1,
         TIMESTAMP('2024-01-01') + INTERVAL seq HOUR + INTERVAL 1 HOUR,
         TIMESTAMP('2024-01-01') + INTERVAL seq HOUR + INTERVAL 1 HOUR, 30000
  FROM seq_1_to_5000;
INSERT INTO user (user_id, name, prev_name, steam64_id, country)
  SELECT seq, CONCAT('Driver ', seq), NULL, 76561198000000000 + seq, 'DE' FROM seq_1_to_50000;
-- Twenty stints of ten laps per session.
INSERT INTO session_stint (session_stint_id, user_id, team_member_id, session_id, car_id, game_car_id, laps,
                           valid_laps, best_lap_id, is_finished, started_at, finished_at)
  SELECT seq, 1 + (seq * 7919) MOD 50000, NULL, 1 + (seq - 1) DIV 20, 1 + seq MOD 50, seq MOD 20, 10, 9,
         (seq - 1) * 10 + 1, 1, TIMESTAMP('2024-01-01') + INTERVAL seq MINUTE,
         TIMESTAMP('2024-01-01') + INTERVAL seq MINUTE + INTERVAL 15 MINUTE
  FROM seq_1_to_100000;
INSERT INTO stint_lap (stint_lap_id, stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, crashes,
                       car_crashes, max_speed, avg_speed, finished_at)
  SELECT seq, 1 + (seq - 1) DIV 10, 30000 + seq MOD 997, 31000 + seq MOD 991, 29000 + seq MOD 983, 0.98, 'M',
         90000 + seq MOD 2971, seq MOD 13 = 0, 0, 0, 250, 160,
         TIMESTAMP('2024-01-01') + INTERVAL seq SECOND
  FROM seq_1_to_1000000;
-- A full lap's telemetry (header and 1,000 samples, 17,008 bytes) for every 500th lap.
INSERT INTO lap_telemetry (lap_id, telemetry)
  SELECT seq * 500, CONCAT(UNHEX('01000000'), UNHEX('A1160000'), REPEAT(UNHEX('0000803F03000048430000C8C20000A0C1'), 1000))
  FROM seq_1_to_2000;
-- Pit stops and teams, for the plans of their queries.
INSERT INTO session_feed (session_id, type, detail, time)
  SELECT 1 + seq MOD 5000, 12, CONCAT('{"user_id":', 1 + seq MOD 50000, ', "car_id":', 1 + seq MOD 50,
         ', "pit_time":25000}'), TIMESTAMP('2024-01-01') + INTERVAL seq SECOND
  FROM seq_1_to_20000;
INSERT INTO team (team_id, event_id, name, team_no, car_id, livery_name, active, created_at)
  SELECT seq, 1 + seq MOD 500, CONCAT('Team ', seq), seq MOD 100, 1 + seq MOD 50, 'livery', 1, '2024-01-01'
  FROM seq_1_to_1000;
INSERT INTO team_member (team_id, user_id, role, active, created_at)
  SELECT 1 + seq MOD 1000, 1 + seq MOD 50000, 'driver', seq MOD 4 <> 0, '2024-01-01' FROM seq_1_to_4000;
ANALYZE TABLE car, event, session, session_feed, session_stint, stint_lap, lap_telemetry, team, team_member,
              track_config, user;
SQL
    echo "$ROWS_MARK" > "$BENCH_DIR/generated"
    log "generated in $((SECONDS - started)) s"
}
if [ "$(cat "$BENCH_DIR/generated" 2>/dev/null)" != "$ROWS_MARK" ]; then
    generate
fi

# --- query plans --------------------------------------------------------------------------
if [ "${EXPLAIN:-1}" != 0 ]; then
    log "query plans (EXPLAIN) -> $BENCH_DIR/explain.txt"
    "$BUILD_DIR/bench/bench_ResultsApiExplain" "$DATABASE" | tee "$BENCH_DIR/explain.txt"
fi
[ -z "${EXPLAIN_ONLY:-}" ] || exit 0

# --- VelmoraHttp ------------------------------------------------------------------------------
# A port the kernel has free now (a random pick can meet one of wrk's closed
# connections still in TIME_WAIT).
HTTP_PORT="$(free_port)"
mkdir -p "$BENCH_DIR/docroot" "$BENCH_DIR/server"
echo "<html></html>" > "$BENCH_DIR/docroot/index.html"
BENCH_SCHEMA="$DATABASE"
umask 077
write_http_config "$BENCH_DIR/server/config.toml" "$HTTP_PORT" "$BENCH_DIR/docroot" \
    "app.server.cache.path = \"$BENCH_DIR/server/cache\"" "game.path = \"$BENCH_DIR/server/game\""
umask 022

log "starting $HTTP_BINARY on 127.0.0.1:$HTTP_PORT (cpus $SERVER_CPUS)"
(cd "$BENCH_DIR/server" && exec taskset -c "$SERVER_CPUS" "$HTTP_BINARY" "$BENCH_DIR/server/config.toml") \
    > "$BENCH_DIR/server/stdout.log" 2>&1 &
SERVER_PID=$!
wait_for_url "http://127.0.0.1:$HTTP_PORT/" || { log "VelmoraHttp did not start"; cat "$BENCH_DIR/server/stdout.log" >&2; exit 1; }

# --- request targets -----------------------------------------------------------------------------
# Every route has a fixed list of targets (one a line), the same for both
# servers; wrk picks from it at random.
ROUTES=(events sessions users_warm users_cold telemetry)
mkdir -p "$BENCH_DIR/targets" "$BENCH_DIR/lua"
echo "/api/ac/events" > "$BENCH_DIR/targets/events"
seq 1 500 | sed 's|.*|/api/ac/event/&/sessions|' > "$BENCH_DIR/targets/sessions"
# The same 50 drivers every time: after each server thread's first request, cache hits.
echo "/api/ac/users/$(seq -s, 997 997 49850)" > "$BENCH_DIR/targets/users_warm"
# 200 lists of 50 drivers of 50,000: most requests miss the cache.
awk 'BEGIN { srand(30); for (r = 0; r < 200; r++) { line = "/api/ac/users/";
        for (i = 0; i < 50; i++) line = line (i ? "," : "") (1 + int(rand() * 50000)); print line } }' \
    > "$BENCH_DIR/targets/users_cold"
awk 'BEGIN { srand(31); for (r = 0; r < 200; r++) print "/api/ac/lap/telemetry/" 500 * (1 + int(rand() * 2000)) }' \
    > "$BENCH_DIR/targets/telemetry"
for route in "${ROUTES[@]}"; do
    cat > "$BENCH_DIR/lua/$route.lua" <<LUA
local targets = {}
for line in io.lines("$BENCH_DIR/targets/$route") do targets[#targets + 1] = line end
request = function() return wrk.format("GET", targets[math.random(#targets)]) end
LUA
done

# The answer of every target as VelmoraHttp gives it, stored for nginx as
# static/<route>/<line number> (a list of 50 drivers is longer than a file
# name may be), and the map from target to file that nginx serves it by.
rm -rf "$BENCH_DIR/static"
: > "$BENCH_DIR/answers.map"
for route in "${ROUTES[@]}"; do
    mkdir -p "$BENCH_DIR/static/$route"
    line=0
    while read -r target; do
        line=$((line + 1))
        grep -qF "\"$target\" " "$BENCH_DIR/answers.map" && continue
        status="$(curl -s -o "$BENCH_DIR/static/$route/$line" -w '%{http_code}' "http://127.0.0.1:$HTTP_PORT$target")"
        [ "$status" = 200 ] || { log "$route: $target was answered $status"; exit 1; }
        echo "\"$target\" /$route/$line;" >> "$BENCH_DIR/answers.map"
    done < "$BENCH_DIR/targets/$route"
done

# --- the peer: nginx serving the same bytes ------------------------------------------------------------
NGINX_PORT="$(free_port)"
mkdir -p "$BENCH_DIR/nginx"
cat > "$BENCH_DIR/nginx/nginx.conf" <<NGINX
user root;
worker_processes $SERVER_THREADS;
daemon off;
pid $BENCH_DIR/nginx/nginx.pid;
error_log $BENCH_DIR/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 100000000;
    client_body_temp_path $BENCH_DIR/nginx/body;
    proxy_temp_path $BENCH_DIR/nginx/proxy;
    fastcgi_temp_path $BENCH_DIR/nginx/fastcgi;
    uwsgi_temp_path $BENCH_DIR/nginx/uwsgi;
    scgi_temp_path $BENCH_DIR/nginx/scgi;
    # Exact locations cannot be longer than 255 bytes; a hashed map of the targets can.
    map_hash_bucket_size 512;
    map_hash_max_size 8192;
    map \$uri \$answer { include $BENCH_DIR/answers.map; }
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $BENCH_DIR/static;
        location /api/ac/ { default_type application/json; add_header Content-Encoding deflate; try_files \$answer =404; }
        location /api/ac/lap/telemetry/ { default_type arraybuffer; try_files \$answer =404; }
    }
}
NGINX
log "nginx on 127.0.0.1:$NGINX_PORT (cpus $SERVER_CPUS)"
taskset -c "$SERVER_CPUS" "$NGINX" -c "$BENCH_DIR/nginx/nginx.conf" -p "$BENCH_DIR/nginx" \
    > "$BENCH_DIR/nginx/stdout.log" 2>&1 &
NGINX_PID=$!
wait_for_url "http://127.0.0.1:$NGINX_PORT/" || { log "nginx did not start"; cat "$BENCH_DIR/nginx/error.log" >&2; exit 1; }
NGINX_WORKERS=($(pgrep -P "$NGINX_PID"))
for route in "${ROUTES[@]}"; do
    target="$(head -n 1 "$BENCH_DIR/targets/$route")"
    cmp -s <(curl -s "http://127.0.0.1:$NGINX_PORT$target") "$BENCH_DIR/static/$route/1" \
        || { log "nginx does not serve the stored answer of $target"; exit 1; }
done

# --- the load ------------------------------------------------------------------------------------
# "requests p99_ms ticks db_ticks errors" of one wrk run (after a 1 s warm-up)
# against the server on `port` whose processes are the remaining arguments;
# db_ticks is MariaDB's CPU time over the same run.
run_wrk() {
    local port="$1" script="$2" out before after db_before db_after
    shift 2
    taskset -c "$LOAD_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d 1s -s "$script" \
        "http://127.0.0.1:$port" >/dev/null
    before="$(cpu_ticks "$@")"
    db_before="$(cpu_ticks "$DB_PID")"
    out="$(taskset -c "$LOAD_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency \
        -s "$script" "http://127.0.0.1:$port")"
    after="$(cpu_ticks "$@")"
    db_after="$(cpu_ticks "$DB_PID")"
    echo "$out" >> "$BENCH_DIR/wrk.log"
    echo "$out" | awk -v ticks=$((after - before)) -v db=$((db_after - db_before)) '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +99%/ { p99 = ms($2) }
        / requests in / { requests = $1 }
        /Non-2xx|Socket errors/ { errors++ }
        END { printf "%d %.2f %d %d %d\n", requests, p99, ticks, db, errors + 0 }'
}

# Sums of the rounds per server and route: requests, worst p99, ticks, database ticks, errors.
declare -A TOTAL
add_run() {
    local key="$1" requests p99 ticks db errors sr sp st sd se
    read -r requests p99 ticks db errors <<< "$2"
    read -r sr sp st sd se <<< "${TOTAL[$key]:-0 0 0 0 0}"
    TOTAL[$key]="$((sr + requests)) $(awk -v a="$sp" -v b="$p99" 'BEGIN { print (a > b ? a : b) }') \
$((st + ticks)) $((sd + db)) $((se + errors))"
}

: > "$BENCH_DIR/wrk.log"
for round in $(seq 1 "$ROUNDS"); do
    for route in "${ROUTES[@]}"; do
        # Who goes first changes every round.
        order=(velmora nginx)
        [ $((round % 2)) = 0 ] && order=(nginx velmora)
        for server in "${order[@]}"; do
            log "round $round: $server $route"
            if [ "$server" = velmora ]; then
                add_run "velmora $route" "$(run_wrk "$HTTP_PORT" "$BENCH_DIR/lua/$route.lua" "$SERVER_PID")"
            else
                add_run "nginx $route" "$(run_wrk "$NGINX_PORT" "$BENCH_DIR/lua/$route.lua" "${NGINX_WORKERS[@]}")"
            fi
        done
    done
done

# --- the table ----------------------------------------------------------------------------------------
HZ="$(getconf CLK_TCK)"
SECONDS_LOADED=$((ROUNDS * DURATION))
{
    echo "results API, $ROWS_MARK; wrk -t$WRK_THREADS -c$CONNECTIONS, $ROUNDS x ${DURATION}s per route and server," \
         "taking turns; $SERVER_THREADS server threads / nginx workers"
    printf "%-11s %8s | %9s %8s %7s %7s | %9s %8s %7s | %6s %6s %6s\n" route bytes \
        "Velmora/s" "p99 ms" "CPU us" "DB us" "nginx/s" "p99 ms" "CPU us" "rate" "CPU" "+DB"
    for route in "${ROUTES[@]}"; do
        read -r requests p99 ticks db errors <<< "${TOTAL[velmora $route]}"
        read -r nrequests np99 nticks ndb nerrors <<< "${TOTAL[nginx $route]}"
        bytes="$(stat -c %s "$BENCH_DIR/static/$route/1")"
        awk -v route="$route" -v bytes="$bytes" -v r="$requests" -v p="$p99" -v t="$ticks" -v d="$db" \
            -v nr="$nrequests" -v np="$np99" -v nt="$nticks" -v s="$SECONDS_LOADED" -v hz="$HZ" \
            -v errors="$((errors + nerrors))" 'BEGIN {
            cpu = (r > 0 ? t * 1e6 / hz / r : 0); dbcpu = (r > 0 ? d * 1e6 / hz / r : 0)
            ncpu = (nr > 0 ? nt * 1e6 / hz / nr : 0)
            printf "%-11s %8s | %9.0f %8.2f %7.1f %7.1f | %9.0f %8.2f %7.1f | %6.2f %6.2f %6.2f%s\n",
                route, bytes, r / s, p, cpu, dbcpu, nr / s, np, ncpu,
                (nr > 0 ? r / nr : 0), (ncpu > 0 ? cpu / ncpu : 0), (ncpu > 0 ? (cpu + dbcpu) / ncpu : 0),
                (errors > 0 ? "  (errors, see wrk.log)" : "") }'
    done
    echo "rate: Velmora's requests/s over nginx's; CPU: Velmora's CPU time per request over nginx's;"
    echo "+DB: the same with MariaDB's CPU time per Velmora request added; p99: the worst of the rounds."
} | tee "$BENCH_DIR/results.txt"
