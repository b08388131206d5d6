#!/usr/bin/env bash
# Load benchmark of the results API: VelmoraHttp (Release, 4 I/O threads)
# against a database of 500 events, 5,000 sessions, 100,000 stints,
# 50,000 drivers and 1,000,000 laps (2,000 of them with a 17 KB telemetry blob),
# generated here with bulk inserts into a private MariaDB (scripts/db).
#
# Per route, wrk with 64 connections gives requests/s and the 99th percentile
# of the latency. The peer, run in the same script on the same cores, is nginx
# serving the same answer bytes as static files (one file per route); the
# table shows both servers' rates, p99 and CPU time per request, and their ratios. Before the load, the
# plan of every record query is printed with EXPLAIN (bench_ResultsApiExplain).
#
#   bench/results_api.sh                      # the whole run, about 3 minutes
#   DURATION=30 bench/results_api.sh          # longer wrk runs
#   EXPLAIN_ONLY=1 bench/results_api.sh       # generate and print the plans, no load
#
# Settings (environment): BUILD_DIR (build/bench-release), BENCH_DIR
# (build/bench-results-api: database, configuration, logs, results), DURATION
# (10 s per route), SERVER_CPUS (0-3: VelmoraHttp and nginx), LOAD_CPUS (4-7:
# wrk), JOBS (3). The generated database is kept between runs; remove
# BENCH_DIR to generate it again.
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/bench-release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-results-api}"
DURATION="${DURATION:-10}"
SERVER_CPUS="${SERVER_CPUS:-0-3}"
LOAD_CPUS="${LOAD_CPUS:-4-7}"
JOBS="${JOBS:-3}"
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
cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
TARGETS=(bench_ResultsApiExplain)
[ -n "${EXPLAIN_ONLY:-}" ] || TARGETS+=(VelmoraHttp)
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}" >/dev/null
HTTP_BINARY="$BUILD_DIR/VelmoraHttp"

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
log "query plans (EXPLAIN) -> $BENCH_DIR/explain.txt"
"$BUILD_DIR/bench/bench_ResultsApiExplain" "$DATABASE" | tee "$BENCH_DIR/explain.txt"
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

log "starting VelmoraHttp on 127.0.0.1:$HTTP_PORT (cpus $SERVER_CPUS)"
(cd "$BENCH_DIR/server" && exec taskset -c "$SERVER_CPUS" "$HTTP_BINARY" "$BENCH_DIR/server/config.toml") \
    > "$BENCH_DIR/server/stdout.log" 2>&1 &
SERVER_PID=$!
wait_for_url "http://127.0.0.1:$HTTP_PORT/" || { log "VelmoraHttp did not start"; cat "$BENCH_DIR/server/stdout.log" >&2; exit 1; }

# --- the load ------------------------------------------------------------------------------------
# Route name, wrk Lua script: every script builds its request targets itself.
mkdir -p "$BENCH_DIR/lua"
cat > "$BENCH_DIR/lua/events.lua" <<'LUA'
request = function() return wrk.format("GET", "/api/ac/events") end
LUA
cat > "$BENCH_DIR/lua/sessions.lua" <<'LUA'
request = function() return wrk.format("GET", "/api/ac/event/" .. math.random(1, 500) .. "/sessions") end
LUA
cat > "$BENCH_DIR/lua/users_warm.lua" <<'LUA'
-- The same 50 drivers every time: after each server thread's first request, cache hits.
local ids = {}
for i = 1, 50 do ids[i] = i * 997 end
local path = "/api/ac/users/" .. table.concat(ids, ",")
request = function() return wrk.format("GET", path) end
LUA
cat > "$BENCH_DIR/lua/users_cold.lua" <<'LUA'
-- 50 random drivers of 50,000 every time: each request misses the cache.
request = function()
    local ids = {}
    for i = 1, 50 do ids[i] = math.random(1, 50000) end
    return wrk.format("GET", "/api/ac/users/" .. table.concat(ids, ","))
end
LUA
cat > "$BENCH_DIR/lua/telemetry.lua" <<'LUA'
request = function() return wrk.format("GET", "/api/ac/lap/telemetry/" .. (500 * math.random(1, 2000))) end
LUA
ROUTES=(events sessions users_warm users_cold telemetry)
declare -A SAMPLE=(
    [events]="/api/ac/events"
    [sessions]="/api/ac/event/250/sessions"
    [users_warm]="/api/ac/users/$(seq -s, 997 997 49850)"
    [users_cold]="/api/ac/users/$(seq -s, 1001 1001 50050)"
    [telemetry]="/api/ac/lap/telemetry/500000"
)

# "requests/s p99_ms cpu_us_per_request errors" of one wrk run (after a 2 s
# warm-up) against the server on `port` whose processes are the remaining
# arguments. The CPU time per request is the steadier figure on a shared machine.
run_wrk() {
    local port="$1" script="$2" out before after
    shift 2
    taskset -c "$LOAD_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d 2s -s "$script" \
        "http://127.0.0.1:$port" >/dev/null
    before="$(cpu_ticks "$@")"
    out="$(taskset -c "$LOAD_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency \
        -s "$script" "http://127.0.0.1:$port")"
    after="$(cpu_ticks "$@")"
    echo "$out" >> "$BENCH_DIR/wrk.log"
    echo "$out" | awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rps = $2 }
        / requests in / { requests = $1 }
        /Non-2xx|Socket errors/ { errors++ }
        END { printf "%.0f %.2f %.1f %d\n", rps, p99, (requests > 0 ? ticks * 1e6 / hz / requests : 0), errors }'
}

: > "$BENCH_DIR/wrk.log"
declare -A HTTP_RESULT NGINX_RESULT
mkdir -p "$BENCH_DIR/static"
for route in "${ROUTES[@]}"; do
    # The answer as the server gives it, stored for the peer.
    curl -s -o "$BENCH_DIR/static/$route" -D "$BENCH_DIR/static/$route.headers" \
        "http://127.0.0.1:$HTTP_PORT${SAMPLE[$route]}"
    grep -q "^HTTP/1.1 200" "$BENCH_DIR/static/$route.headers" \
        || { log "$route: ${SAMPLE[$route]} was not answered 200"; exit 1; }
    log "VelmoraHttp: $route"
    HTTP_RESULT[$route]="$(run_wrk "$HTTP_PORT" "$BENCH_DIR/lua/$route.lua" "$SERVER_PID")"
done
kill "$SERVER_PID" && wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""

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
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $BENCH_DIR/static;
        location = /api/ac/events { default_type application/json; add_header Content-Encoding deflate; try_files /events =404; }
        location ~ ^/api/ac/event/[0-9]+/sessions\$ { default_type application/json; add_header Content-Encoding deflate; try_files /sessions =404; }
        location ~ ^/api/ac/users/ { default_type application/json; add_header Content-Encoding deflate; try_files /users_warm =404; }
        location ~ ^/api/ac/lap/telemetry/ { default_type arraybuffer; try_files /telemetry =404; }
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
    log "nginx: $route"
    NGINX_RESULT[$route]="$(run_wrk "$NGINX_PORT" "$BENCH_DIR/lua/$route.lua" "${NGINX_WORKERS[@]}")"
done
kill "$NGINX_PID" 2>/dev/null || true
NGINX_PID=""

# --- the table ----------------------------------------------------------------------------------------
{
    echo "results API, $ROWS_MARK; wrk -t$WRK_THREADS -c$CONNECTIONS -d${DURATION}s; $SERVER_THREADS server threads / nginx workers"
    printf "%-11s %-40s %7s | %9s %8s %7s | %9s %8s %7s | %6s %6s\n" route "sample target" bytes \
        "Velmora/s" "p99 ms" "CPU us" "nginx/s" "p99 ms" "CPU us" "rate" "CPU"
    for route in "${ROUTES[@]}"; do
        read -r rps p99 cpu errors <<< "${HTTP_RESULT[$route]}"
        read -r nrps np99 ncpu nerrors <<< "${NGINX_RESULT[$route]}"
        rate="$(awk -v a="$rps" -v b="$nrps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
        cost="$(awk -v a="$cpu" -v b="$ncpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
        target="${SAMPLE[$route]}"
        [ "${#target}" -gt 40 ] && target="${target:0:37}..."
        printf "%-11s %-40s %7s | %9s %8s %7s | %9s %8s %7s | %6s %6s%s\n" "$route" "$target" \
            "$(stat -c %s "$BENCH_DIR/static/$route")" "$rps" "$p99" "$cpu" "$nrps" "$np99" "$ncpu" "$rate" "$cost" \
            "$([ "$errors" != 0 ] || [ "$nerrors" != 0 ] && echo "  (errors, see wrk.log)")"
    done
    echo "rate: Velmora's requests/s over nginx's; CPU: Velmora's CPU time per request over nginx's."
} | tee "$BENCH_DIR/results.txt"
