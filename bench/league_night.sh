#!/usr/bin/env bash
# League night: every result route at once while sessions run live.
#
# The database: the bulk data of bench/results_api_data.sql (1,000,000
# stints over 5,000 events, 100,000 on track layout 1, a driver with about
# 5,000 stints) and bench/league_night_race.sql (a finished 24 h team race of
# 60 entrants and 30,000 laps), in a private MariaDB that syncs each commit
# (DURABLE=1). Into it LIVE VelmoraWriter processes (Release), each beside a
# simulated race server (velmora_simserver), record a race of CARS cars for
# the whole run. The first one runs on track layout 1 with car 1 (both rows
# are renamed to the simulated server's track and car), so the best laps of
# that track change while they are read; the others on tracks of their own.
#
# The load: BROWSERS browsers (bench_LeagueNightClient), each looping over page
# visits picked from the mix of bench/league_night_visits.py (events page,
# running sessions' results reloaded every 5 s, the 24 h race's results,
# best laps of the track and of an event, driver details, with the pages'
# own files), 1-5 s think time between visits, seeded. The peer is nginx
# serving the very bytes VelmoraHttp answered for every target (captured
# before the load), under the same mix with the same seeds. The two take
# turns, DURATION seconds each, ROUNDS times, who goes first alternating, on
# the same cores (SERVER_CPUS; the browsers on LOAD_CPUS). With BEFORE_BINARY
# a second VelmoraHttp (say, built from an earlier commit) takes turns too,
# on the same database, and gets a table of its own against this build.
#
# Printed (and written to BENCH_DIR/results.txt): per route its share of the
# requests, requests, p50/p99/max for VelmoraHttp and nginx, the p99 ratio,
# errors (no answer or not 200) and whether VelmoraHttp's p99 is under 100 ms;
# the database's CPU while each server was loaded (with nginx loaded it is
# the writers' share alone), and the writers' commit latency while each was
# loaded (from captures of the database port, bench/commit_latency.py).
#
#   bench/league_night.sh                                 # about 8 minutes
#   DURATION=10 ROUNDS=1 bench/league_night.sh            # a short smoke run
#   BINARY=/path/to/VelmoraHttp bench/league_night.sh     # measure another build
#   BEFORE_BINARY=/path/to/old/VelmoraHttp bench/league_night.sh   # and compare with an earlier one
#
# Settings (environment): BROWSERS (200), DURATION (30 s per turn), ROUNDS
# (3), LIVE (5 live sessions), CARS (24), LAP_TIME (30 s, the fastest car's),
# SEED (1), SERVER_CPUS (0-3), LOAD_CPUS (4-7), CLIENT_THREADS (2), DURABLE
# (1), BUFFER_POOL (1G), DB_THREADS (VelmoraHttp's database threads,
# app.server.db.threads; empty: its default), BUILD_DIR (build/release), BENCH_DIR
# (build/bench-league-night: logs, captures, results), BINARY (a VelmoraHttp
# to measure instead of this build's), BEFORE_BINARY (a VelmoraHttp measured
# in turns beside it), KEEP (1 leaves the database running),
# JOBS (2).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-league-night}"
BROWSERS="${BROWSERS:-200}"
DURATION="${DURATION:-30}"
ROUNDS="${ROUNDS:-3}"
LIVE="${LIVE:-5}"
CARS="${CARS:-24}"
LAP_TIME="${LAP_TIME:-30}"
SEED="${SEED:-1}"
SERVER_CPUS="${SERVER_CPUS:-0-3}"
LOAD_CPUS="${LOAD_CPUS:-4-7}"
CLIENT_THREADS="${CLIENT_THREADS:-2}"
DURABLE="${DURABLE:-1}"
BUFFER_POOL="${BUFFER_POOL:-1G}"
JOBS="${JOBS:-2}"
DB_THREADS="${DB_THREADS:-}"
SERVER_THREADS=4
DATABASE=velmora_league_night
RACE_EVENT=5001
RACE_SESSION=15001
BIG_DRIVER=1
TRACK=1

source "$REPO/bench/common.sh"
source "$REPO/scripts/lib/ports.sh"

fail() { log "$*"; exit 1; }
for setting in BROWSERS DURATION ROUNDS LIVE CARS LAP_TIME SEED CLIENT_THREADS; do
    [[ "${!setting}" =~ ^[0-9]+$ ]] && [ "${!setting}" -ge 1 ] || fail "$setting must be a whole number above 0"
done
[ "$CARS" -le 24 ] || fail "CARS is 1 to 24"
[ -z "$DB_THREADS" ] || [[ "$DB_THREADS" =~ ^[1-9][0-9]*$ ]] || fail "DB_THREADS must be a whole number above 0"

# --- peers and builds ------------------------------------------------------------------
"$REPO/scripts/install-deps" || fail "scripts/install-deps failed"
install_packages nginx-light curl tcpdump python3 || fail "could not install nginx-light, curl, tcpdump, python3"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
for tool in "$NGINX" curl tcpdump python3 taskset; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (apt-get install failed?)"
done
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
TARGETS=(VelmoraWriter velmora_simserver velmora_demo_game bench_LeagueNightClient)
[ -n "${BINARY:-}" ] || TARGETS+=(VelmoraHttp)
log "building ${TARGETS[*]} in $BUILD_DIR (Release)"
cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null \
    || fail "cmake failed in $BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}" >"$BUILD_DIR/league-night-build.log" 2>&1 \
    || fail "the build failed, see $BUILD_DIR/league-night-build.log"
HTTP_BINARY="${BINARY:-$BUILD_DIR/VelmoraHttp}"
WRITER="$BUILD_DIR/VelmoraWriter"
SIMSERVER="$BUILD_DIR/tests/velmora_simserver"
DEMO_GAME="$BUILD_DIR/tests/velmora_demo_game"
CLIENT="$BUILD_DIR/bench/bench_LeagueNightClient"
for program in "$HTTP_BINARY" "$WRITER" "$SIMSERVER" "$DEMO_GAME" "$CLIENT" ${BEFORE_BINARY:+"$BEFORE_BINARY"}; do
    [ -x "$program" ] || fail "$program is missing or not executable"
done
HTTP_BINARY="$(cd "$(dirname "$HTTP_BINARY")" && pwd)/$(basename "$HTTP_BINARY")"

# --- work folder, clean-up --------------------------------------------------------------
mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
RUN="$BENCH_DIR/run"
rm -rf "$RUN"
mkdir -p "$RUN"
chmod 755 "$BENCH_DIR" "$RUN"
export VELMORA_DB_DIR="$BENCH_DIR/db"
export VELMORA_DB_DURABLE="$DURABLE"
PIDS=()
CAPTURE_PID=""
cleanup() {
    local pid
    [ -z "$CAPTURE_PID" ] || kill -INT "$CAPTURE_PID" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}" $CAPTURE_PID; do wait "$pid" 2>/dev/null || true; done
    if [ "${KEEP:-0}" != 1 ]; then
        "$REPO/scripts/db" stop >/dev/null 2>&1 || true
        rm -rf "$VELMORA_DB_DIR"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the database -----------------------------------------------------------------------
"$REPO/scripts/db" stop >/dev/null 2>&1 || true
rm -rf "$VELMORA_DB_DIR"
eval "$("$REPO/scripts/db" start)"
DB_PID="$(cat "$VELMORA_DB_DIR/mysqld.pid")"
sql() { bench_sql "$@"; }
value() { sql -N -B "$DATABASE" -e "$1"; }
sql -e "SET GLOBAL innodb_buffer_pool_size = $(numfmt --from=iec "$BUFFER_POOL")"
sql -e "DROP DATABASE IF EXISTS $DATABASE; CREATE DATABASE $DATABASE CHARACTER SET utf8mb4"
cat "$REPO"/data/schema/*.sql | sql "$DATABASE"
log "generating the data"
started=$SECONDS
sql "$DATABASE" <"$REPO/bench/results_api_data.sql" >/dev/null
sql "$DATABASE" <"$REPO/bench/league_night_race.sql" >/dev/null
fill_track_best_laps "$DATABASE"
# The simulated race servers drive the demo car on the square track: the
# first live session lands on track layout 1 and car 1 of the data.
sql "$DATABASE" -e "UPDATE track_config SET track_name = 'velmora_square', config_name = '' WHERE track_config_id = $TRACK;
    UPDATE car SET name = 'velmora_gt' WHERE car_id = 1"
log "generated in $((SECONDS - started)) s"

# --- live sessions ----------------------------------------------------------------------
# The races last through the capture and every turn, with room to spare.
RACE_SECONDS=$((ROUNDS * 2 * (DURATION + 10) + 300))
LAPS=$(((RACE_SECONDS + LAP_TIME - 1) / LAP_TIME))
# start_live K: simulated race server K and its writer, recording into the database.
start_live() {
    local k="$1" dir="$RUN/live$1" track=velmora_square
    [ "$k" = 1 ] || track="velmora_square_$k"
    mkdir -p "$dir/work/data" "$dir/cache"
    ln -s "$REPO/data/migration" "$dir/work/data/migration"
    local writer_port server_port sim
    writer_port="$(pick_free_port writer_port_taken)"
    WRITER_PORTS+=("$writer_port")
    "$SIMSERVER" --writer "127.0.0.1:$writer_port" --game "$dir/game" --no-acsm --session race --track "$track" \
        --drivers "$CARS" --first-driver $((100 + (k - 1) * CARS)) --laps "$LAPS" --lap-time "$LAP_TIME" \
        --wait 120 --linger 5 >"$dir/simserver.out" 2>&1 &
    sim=$!
    PIDS+=("$sim")
    server_port="$(wait_for_line "$dir/simserver.out" '^velmora_simserver listening on [0-9.]*:\([0-9]*\).*' "$sim")"
    [ -n "$server_port" ] || { cat "$dir/simserver.out" >&2; fail "simulated race server $k did not start"; }
    "$DEMO_GAME" "$dir/game" "$server_port" "$writer_port" "$CARS" >/dev/null
    [ "$track" = velmora_square ] || cp -r "$dir/game/content/tracks/velmora_square" "$dir/game/content/tracks/$track"
    write_writer_config "$dir" "$writer_port" "League night $k" "$DATABASE"
    (cd "$dir/work" && exec taskset -c "$LOAD_CPUS" "$WRITER" "$dir/config.toml" >"$dir/writer.out" 2>&1) &
    PIDS+=($!)
    WRITER_PIDS+=($!)
    SIM_PIDS+=("$sim")
}

log "$LIVE live races of $CARS cars, $LAPS laps of ${LAP_TIME} s (about $RACE_SECONDS s)"
WRITER_PIDS=()
SIM_PIDS=()
for k in $(seq 1 "$LIVE"); do start_live "$k"; done

# Live sessions whose every car has a lap (so the standings list them all):
# "event:session" pairs, the first one on TRACK.
LIVE_PAIRS=""
for _ in $(seq 1 180); do
    for pid in "${WRITER_PIDS[@]}" "${SIM_PIDS[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a writer or simulated race server ended early, see $RUN/live*/"
    done
    LIVE_PAIRS="$(value "SELECT GROUP_CONCAT(CONCAT(s.event_id, ':', s.session_id) ORDER BY e.name SEPARATOR ',')
        FROM session s JOIN event e ON e.event_id = s.event_id
        WHERE e.name LIKE 'League night %' AND s.is_finished = 0
          AND (SELECT COUNT(*) FROM session_stint st WHERE st.session_id = s.session_id) >= $CARS
          AND (SELECT COUNT(DISTINCT st.session_stint_id) FROM session_stint st
               JOIN stint_lap l ON l.stint_id = st.session_stint_id WHERE st.session_id = s.session_id) >= $CARS
        HAVING COUNT(*) = $LIVE")"
    [ -n "$LIVE_PAIRS" ] && [ "$LIVE_PAIRS" != NULL ] && break
    LIVE_PAIRS=""
    sleep 1
done
[ -n "$LIVE_PAIRS" ] || fail "the $LIVE live sessions did not all get a lap of each of their $CARS cars within 3 minutes, see $RUN/live*/"
LIVE_EVENT="${LIVE_PAIRS%%:*}"
[ "$(value "SELECT track_config_id FROM event WHERE event_id = $LIVE_EVENT")" = "$TRACK" ] \
    || fail "the first live session is not on track layout $TRACK"
log "live sessions (event:session): $LIVE_PAIRS"

# --- VelmoraHttp ------------------------------------------------------------------------
BENCH_SCHEMA="$DATABASE"
# start_http NAME BINARY: a VelmoraHttp in RUN/NAME on a free port; sets
# STARTED_PORT and STARTED_PID.
start_http() {
    local name="$1" binary="$2" port pid keys
    port="$(free_port)"
    mkdir -p "$RUN/$name"
    keys=("app.server.cache.path = \"$RUN/$name/cache\"" "game.path = \"$RUN/live1/game\"")
    [ -z "$DB_THREADS" ] || keys+=("app.server.db.threads = $DB_THREADS")
    (
        umask 077
        write_http_config "$RUN/$name/config.toml" "$port" "$REPO/html" "${keys[@]}"
    )
    log "starting $binary on 127.0.0.1:$port ($SERVER_THREADS threads, cpus $SERVER_CPUS)"
    (cd "$RUN/$name" && exec taskset -c "$SERVER_CPUS" "$binary" "$RUN/$name/config.toml" >"$RUN/$name/out.log" 2>&1) &
    pid=$!
    PIDS+=("$pid")
    wait_for_url "http://127.0.0.1:$port/api/ac/track/$TRACK" \
        || { cat "$RUN/$name/out.log" >&2; fail "VelmoraHttp ($binary) did not start"; }
    kill -0 "$pid" 2>/dev/null || { cat "$RUN/$name/out.log" >&2; fail "VelmoraHttp ($binary) ended"; }
    STARTED_PORT="$port"
    STARTED_PID="$pid"
}
start_http http "$HTTP_BINARY"
HTTP_PORT="$STARTED_PORT"
HTTP_PID="$STARTED_PID"
SERVERS=(velmora nginx)
if [ -n "${BEFORE_BINARY:-}" ]; then
    start_http before "$BEFORE_BINARY"
    BEFORE_PORT="$STARTED_PORT"
    BEFORE_PID="$STARTED_PID"
    SERVERS=(velmora before nginx)
fi

# --- the mix ----------------------------------------------------------------------------
ORDINARY="$(seq -s, 101 497 4999)"
python3 "$REPO/bench/league_night_visits.py" "http://127.0.0.1:$HTTP_PORT" "$RUN/visits.txt" "$LIVE_PAIRS" \
    "$RACE_EVENT:$RACE_SESSION" "$TRACK" "$LIVE_EVENT" "$BIG_DRIVER,$ORDINARY" \
    || fail "could not build the visits from VelmoraHttp's answers"

# Every target's answer as VelmoraHttp gives it now, for nginx: the body under
# answers/<n>, a map from target to file, and one from target to encoding.
mkdir -p "$RUN/answers"
: >"$RUN/answers.map"
: >"$RUN/encodings.map"
n=0
while read -r target; do
    n=$((n + 1))
    status="$(curl -s -H 'Accept-Encoding: gzip, deflate' -D "$RUN/answers/$n.head" -o "$RUN/answers/$n" \
        -w '%{http_code}' "http://127.0.0.1:$HTTP_PORT$target")"
    [ "$status" = 200 ] || fail "$target was answered $status"
    echo "\"$target\" /$n;" >>"$RUN/answers.map"
    encoding="$(sed -n 's/^[Cc]ontent-[Ee]ncoding: *\([a-z]*\).*/\1/p' "$RUN/answers/$n.head")"
    [ -z "$encoding" ] || echo "\"$target\" $encoding;" >>"$RUN/encodings.map"
done < <(awk '$1 != "visit" && $1 != "step" && $1 != "end" { print $2 }' "$RUN/visits.txt" | sort -u)
log "captured $n answers ($(du -sh "$RUN/answers" | cut -f1))"

# --- the peer: nginx --------------------------------------------------------------------
NGINX_PORT="$(free_port)"
WORK="$RUN/nginx"
mkdir -p "$WORK"
log "nginx on 127.0.0.1:$NGINX_PORT (cpus $SERVER_CPUS)"
# Targets (id lists) are far longer than an exact location may be; a map's keys are not.
start_nginx "$NGINX_PORT" "$RUN/answers" "http://127.0.0.1:$NGINX_PORT/" \
    '        location / { add_header Content-Encoding $answer_encoding; try_files $answer =404; }' \
    "    map_hash_bucket_size 4096;
    map_hash_max_size 65536;
    map \$uri \$answer { include $RUN/answers.map; }
    map \$uri \$answer_encoding { default \"\"; include $RUN/encodings.map; }" \
    || { cat "$WORK/nginx-error.log" >&2; fail "nginx did not start"; }
NGINX_WORKERS=("${NGINX_PIDS[@]}")
first="$(head -n 1 "$RUN/answers.map" | sed 's/^"\([^"]*\)".*/\1/')"
cmp -s <(curl -s -H 'Accept-Encoding: gzip, deflate' "http://127.0.0.1:$NGINX_PORT$first") "$RUN/answers/1" \
    || fail "nginx does not serve the captured answer of $first"

# --- the turns --------------------------------------------------------------------------
# turn SERVER PORT ROUND: one DURATION-second turn of the browsers against
# that server; the database's and the server's CPU time over it go to RUN/db-ticks, its
# traffic (for the writers' commit latency) to RUN/db-SERVER-ROUND.pcap.
turn() {
    local server="$1" port="$2" round="$3" before after pids server_before server_after
    case "$server" in
        velmora) pids=("$HTTP_PID") ;;
        before) pids=("$BEFORE_PID") ;;
        nginx) pids=("${NGINX_WORKERS[@]}") ;;
    esac
    tcpdump -i lo -s 160 -B 16384 -w "$RUN/db-$server-$round.pcap" "tcp port $VELMORA_TEST_DB_PORT" \
        >"$RUN/tcpdump.out" 2>&1 &
    CAPTURE_PID=$!
    sleep 1
    kill -0 "$CAPTURE_PID" 2>/dev/null || { cat "$RUN/tcpdump.out" >&2; fail "tcpdump did not start"; }
    before="$(cpu_ticks "$DB_PID")"
    server_before="$(cpu_ticks "${pids[@]}")"
    taskset -c "$LOAD_CPUS" "$CLIENT" 127.0.0.1 "$port" "$RUN/visits.txt" "$DURATION" "$BROWSERS" \
        "$((SEED * 1000 + round))" "$RUN/samples-$server-$round.tsv" "$CLIENT_THREADS" \
        2>>"$RUN/client.log" || fail "the browsers failed against $server, see $RUN/client.log"
    after="$(cpu_ticks "$DB_PID")"
    server_after="$(cpu_ticks "${pids[@]}")"
    kill -INT "$CAPTURE_PID" 2>/dev/null || true
    wait "$CAPTURE_PID" 2>/dev/null || true
    CAPTURE_PID=""
    echo "$server $((after - before)) $DURATION $((server_after - server_before))" >>"$RUN/db-ticks"
}
: >"$RUN/db-ticks"
for round in $(seq 1 "$ROUNDS"); do
    # Who goes first moves on every round.
    shift_by=$(((round - 1) % ${#SERVERS[@]}))
    order=("${SERVERS[@]:shift_by}" "${SERVERS[@]:0:shift_by}")
    for server in "${order[@]}"; do
        for pid in "${WRITER_PIDS[@]}"; do
            kill -0 "$pid" 2>/dev/null || fail "a writer ended during the run, see $RUN/live*/"
        done
        log "round $round of $ROUNDS: $server, $BROWSERS browsers for $DURATION s"
        case "$server" in
            velmora) turn velmora "$HTTP_PORT" "$round" ;;
            before) turn before "$BEFORE_PORT" "$round" ;;
            nginx) turn nginx "$NGINX_PORT" "$round" ;;
        esac
    done
done
still_live="$(value "SELECT COUNT(*) FROM session s JOIN event e ON e.event_id = s.event_id
    WHERE e.name LIKE 'League night %' AND s.is_finished = 0")"

for server in "${SERVERS[@]}"; do
    python3 "$REPO/bench/commit_latency.py" "$RUN"/db-"$server"-*.pcap "$VELMORA_TEST_DB_PORT" >"$RUN/commits-$server"
done

# --- the table --------------------------------------------------------------------------
metric() { awk -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }' "$1"; }
{
    echo "League night: $BROWSERS browsers, $ROUNDS x ${DURATION} s per server taking turns; VelmoraHttp" \
        "$SERVER_THREADS threads (database threads: ${DB_THREADS:-default}) and nginx $SERVER_THREADS workers on cpus $SERVER_CPUS; $LIVE live races of" \
        "$CARS cars ($still_live still running at the end); $HTTP_BINARY${BEFORE_BINARY:+ (before: $BEFORE_BINARY)}"
    python3 "$REPO/bench/league_night_table.py" "$RUN" "$(getconf CLK_TCK)"
    for server in "${SERVERS[@]}"; do
        commits="$RUN/commits-$server"
        echo "writers' commits while $server was loaded: $(metric "$commits" commits)," \
            "p50 $(metric "$commits" commit_p50_ms) ms, p99 $(metric "$commits" commit_p99_ms) ms," \
            "max $(metric "$commits" commit_max_ms) ms"
    done
    echo "writer log lines: error $(cat "$RUN"/live*/work/logs/velmora-writer-*.log 2>/dev/null | grep -c '\[error\]' || true)," \
        "critical $(cat "$RUN"/live*/work/logs/velmora-writer-*.log 2>/dev/null | grep -c '\[critical\]' || true)"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (shared machine)"
} | tee "$BENCH_DIR/results.txt"
[ "$still_live" -ge 1 ] || log "warning: no live session was still running at the end; raise LAP_TIME"
