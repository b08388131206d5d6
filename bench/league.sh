#!/usr/bin/env bash
# League benchmark: WRITERS VelmoraWriter processes (Release), each beside its
# own simulated race server (velmora_simserver) running a race of CARS cars,
# all writing into one database at the same time. Two targets, run one after
# the other in the same invocation:
#   galera  a three-node MariaDB Galera cluster behind HAProxy (scripts/galera),
#           with one node killed and, later, another one cut off from the
#           cluster during the race (each for OUTAGE seconds);
#   single  one plain MariaDB server (scripts/db), syncing each commit to disk
#           as MariaDB does by default: the peer the cluster is compared with.
#
# All servers start their race in the same instant (the simulated servers wait
# for one agreed start time) on an empty schema, under one event name (the
# league's round), so every writer sees the track layout, the car and the
# event for the first time together. SHARED_DRIVERS drivers (the same Steam
# ids) sit in the first cars of every server's grid, so every writer also sees
# them first together: the hardest case for one row per driver; the rest of
# each field is its own. Every lap a driver completes is reported 1 ms slower
# than the one before, so that each lap sent is told apart by (server, driver,
# lap time) alone.
#
# At the end, per target:
#   laps sent (written by the simulated servers), stored, lost and duplicated,
#     matched per lap on that natural key (a lap row without a stint, session or
#     driver is counted apart);
#   duplicate rows by natural key: drivers (Steam id), cars (folder name),
#     track layouts (track and layout), events (name, layout, team flag);
#   sessions and stints against what the servers ran, and the stints whose lap
#     counters (laps, valid laps) differ from their lap rows; the sessions left
#     unfinished and the stints left open (no end, finished_at NULL) in finished sessions
#     (every car takes the chequered flag with its last lap);
#   commit latency p50/p99/max as the writers saw it: the time from a writer's
#     COMMIT leaving to the database's answer arriving, taken passively from a
#     capture of the loopback traffic to the database port (HAProxy's for the
#     cluster; bench/commit_latency.py reads it), with the commits refused
#     (1213 deadlock/certification, 1047 node not ready, ...) and those left
#     without an answer when the connection was cut;
#   critical and error lines in the writers' logs.
#
#   bench/league.sh                                       # the full run: 2 x ~25 min
#   RACE_MINUTES=2 LAP_TIME=20 bench/league.sh            # a short smoke run
#   TARGETS=galera bench/league.sh                        # only the cluster
#   WRITERS=2 RESTART=1 TARGETS=single RACE_MINUTES=2 LAP_TIME=20 bench/league.sh
#                                                         # a writer killed and restarted
#
# Settings (environment): WRITERS (10), CARS (24, at most 24), RACE_MINUTES (20:
# the race time the slowest car drives; each car drives the same number of
# laps), LAP_TIME (60 s, the fastest car's; car n is 2% slower per place),
# SPEED (1: real time; the simulated servers can replay faster, which packs
# the same laps into less time), OUTAGE (60 s, cut to a fifth of the race when
# longer), FAULTS (1; 0 runs the cluster without faults), SHARED_DRIVERS (4),
# START_DELAY (60 s from setting up the servers to the common start: time
# enough to prepare the servers and start the writers on a busy machine),
# RESTART (0; 1 kills the first writer with SIGKILL at RESTART_AT percent (40)
# of the race and starts it again RESTART_GAP (10) s later: it continues its
# server's session; the laps of the gap are lost), TARGETS ("galera single"),
# BUILD_DIR (build/release, Release with the test programs as scripts/run
# --demo builds it), BENCH_DIR (build/bench-league:
# databases, each server's folder, logs, captures and summary.txt), KEEP (1
# leaves the databases running at the end), JOBS (3).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-league}"
WRITERS="${WRITERS:-10}"
CARS="${CARS:-24}"
RACE_MINUTES="${RACE_MINUTES:-20}"
LAP_TIME="${LAP_TIME:-60}"
SPEED="${SPEED:-1}"
OUTAGE="${OUTAGE:-60}"
FAULTS="${FAULTS:-1}"
RESTART="${RESTART:-0}"
RESTART_AT="${RESTART_AT:-40}"
RESTART_GAP="${RESTART_GAP:-10}"
SHARED_DRIVERS="${SHARED_DRIVERS:-4}"
START_DELAY="${START_DELAY:-60}"
TARGETS="${TARGETS:-galera single}"
JOBS="${JOBS:-3}"
DATABASE=velmora_league
EVENT_NAME="Velmora League"

source "$REPO/bench/common.sh"
source "$REPO/scripts/lib/ports.sh"

[[ "$CARS" =~ ^[0-9]+$ ]] && [ "$CARS" -ge 1 ] && [ "$CARS" -le 24 ] || { log "CARS is 1 to 24"; exit 1; }
[[ "$WRITERS" =~ ^[0-9]+$ ]] && [ "$WRITERS" -ge 1 ] || { log "WRITERS is a number above 0"; exit 1; }
[ "$SHARED_DRIVERS" -le "$CARS" ] || { log "SHARED_DRIVERS must not be above CARS"; exit 1; }

# Every car drives the same number of laps; the slowest (2% per place) within the race time.
LAPS="$(awk -v m="$RACE_MINUTES" -v lap="$LAP_TIME" -v cars="$CARS" \
    'BEGIN { printf "%d", m * 60 / (lap * (1 + 0.02 * (cars - 1))) }')"
[ "$LAPS" -ge 1 ] || { log "no lap fits into $RACE_MINUTES min at LAP_TIME=$LAP_TIME s: lower LAP_TIME"; exit 1; }

# --- build ---------------------------------------------------------------------------
build_writer_release mariadb-server galera-4 rsync haproxy iproute2 tcpdump python3 -- \
    VelmoraWriter velmora_simserver velmora_demo_game

mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
export VELMORA_GALERA_DIR="$BENCH_DIR/galera-cluster"
export VELMORA_DB_DIR="$BENCH_DIR/single-db"
export VELMORA_DB_DURABLE=1

PIDS=()
CAPTURE_PID=""
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A writer started again runs outside PIDS.
    for file in "$BENCH_DIR"/*/server*/writer.pid; do
        [ ! -f "$file" ] || kill "$(cat "$file")" 2>/dev/null || true
    done
    [ -z "$CAPTURE_PID" ] || kill -INT "$CAPTURE_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "${KEEP:-0}" != 1 ]; then
        "$REPO/scripts/galera" stop >/dev/null 2>&1 || true
        "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT

sql() {
    mariadb --no-defaults -h 127.0.0.1 -P "$VELMORA_TEST_DB_PORT" -u "$VELMORA_TEST_DB_USER" \
        -p"$VELMORA_TEST_DB_PASSWORD" "$@"
}
# One value from a query; retried, since a node of the cluster may be on its way out.
sql_value() {
    for _ in $(seq 1 30); do
        sql -N -B "$DATABASE" -e "$1" 2>/dev/null && return 0
        sleep 1
    done
    log "query failed: $1"
    return 1
}

start_database() {
    case "$1" in
        galera) eval "$("$REPO/scripts/galera" start)" ;;
        single) eval "$("$REPO/scripts/db" start)" ;;
    esac
    sql -e "DROP DATABASE IF EXISTS $DATABASE; CREATE DATABASE $DATABASE CHARACTER SET utf8mb4"
    cat "$REPO"/data/schema/*.sql | sql "$DATABASE"
}

# prepare_server RUN K START: the simulated race server K (started, waiting for
# its writer and then for Unix time START), its game folder and its writer's
# folder and configuration.
prepare_server() {
    local run="$1" k="$2" start_at="$3" dir="$1/server$2"
    mkdir -p "$dir/work/data" "$dir/cache"
    ln -s "$REPO/data/migration" "$dir/work/data/migration"
    local writer_port
    writer_port="$(pick_free_port writer_port_taken)"
    WRITER_PORTS+=("$writer_port")
    echo "$writer_port" >"$dir/writer.port"
    "$BUILD_DIR/tests/velmora_simserver" --writer "127.0.0.1:$writer_port" --game "$dir/game" --no-acsm \
        --session race --drivers "$CARS" --shared-drivers "$SHARED_DRIVERS" \
        --first-driver "$((SHARED_DRIVERS + (k - 1) * (CARS - SHARED_DRIVERS)))" --start-at "$start_at" \
        --laps "$LAPS" --lap-time "$LAP_TIME" --lap-step 1 --chequered --speed "$SPEED" --wait 300 --linger 5 \
        --lap-log "$dir/laps-sent.tsv" >"$dir/simserver.out" 2>&1 &
    local sim=$!
    PIDS+=("$sim")
    SIM_PIDS+=("$sim")
    local server_port
    server_port="$(wait_for_line "$dir/simserver.out" '^velmora_simserver listening on [0-9.]*:\([0-9]*\).*' "$sim")"
    [ -n "$server_port" ] || { log "simulated race server $k did not start:"; cat "$dir/simserver.out" >&2; exit 1; }
    "$BUILD_DIR/tests/velmora_demo_game" "$dir/game" "$server_port" "$writer_port" "$CARS" >/dev/null
    write_writer_config "$dir" "$writer_port" "$EVENT_NAME" "$DATABASE"
}

# The node faults of a cluster run, on the race's clock (seconds since the
# writers started): the node holding the most writer connections killed and
# brought back, later the busiest of the other two cut off and healed. Logged
# with their times to faults.log.
run_faults() {
    local run="$1" race="$2" started="$3"
    local outage
    outage="$(awk -v o="$OUTAGE" -v r="$race" 'BEGIN { x = r / 5; printf "%d", (o < x ? o : x) }')"
    [ "$outage" -ge 1 ] || outage=1
    at() { # at SECONDS: sleeps until that second of the race
        local wait=$(($1 - (SECONDS - started)))
        [ "$wait" -le 0 ] || sleep "$wait"
    }
    note() { echo "$(printf '%4d s' $((SECONDS - started))) $*" >>"$run/faults.log"; }
    local kill_at=$((race / 5)) killed cut
    at "$kill_at"
    note "connections per node (node, HAProxy, connections): $("$REPO/scripts/galera" sessions | paste -sd ';')"
    killed="$("$REPO/scripts/galera" kill-node busiest 2>>"$run/faults.log")"
    note "node $killed killed"
    # The outage counts from the fault itself: picking the node takes a while on a busy machine.
    at $((SECONDS - started + outage))
    note "node $killed starting again"
    "$REPO/scripts/galera" heal-node "$killed" >>"$run/faults.log" 2>&1 || note "node $killed did not rejoin"
    note "node $killed synced"
    local cut_at=$((race * 55 / 100))
    [ "$cut_at" -ge $((SECONDS - started + 10)) ] || cut_at=$((SECONDS - started + 10))
    at "$cut_at"
    note "connections per node (node, HAProxy, connections): $("$REPO/scripts/galera" sessions | paste -sd ';')"
    cut="$(VELMORA_GALERA_SPARE="$killed" "$REPO/scripts/galera" cut-node busiest 2>>"$run/faults.log")"
    note "node $cut cut off"
    at $((SECONDS - started + outage))
    note "node $cut healing"
    "$REPO/scripts/galera" heal-node "$cut" >>"$run/faults.log" 2>&1 || note "node $cut did not heal"
    note "node $cut synced"
}

# Waits until the stored lap count stays the same for 6 s (the writers have
# written what they had queued), at most 2 minutes.
wait_for_quiet() {
    local last="" same=0 count
    for _ in $(seq 1 60); do
        count="$(sql_value 'SELECT COUNT(*) FROM stint_lap' || echo "?")"
        if [ "$count" = "$last" ]; then
            same=$((same + 1))
            [ "$same" -ge 3 ] && return 0
        else
            same=0
        fi
        last="$count"
        sleep 2
    done
}

# count_laps RUN: compares the laps sent with the lap rows, per (server, driver,
# lap time); prints "sent stored lost duplicated unmatched orphans".
count_laps() {
    local run="$1" k
    : >"$run/laps-sent.all"
    for k in $(seq 1 "$WRITERS"); do
        awk -v port="$(cat "$run/server$k/writer.port")" -F '\t' '{ print port "\t" $1 "\t" $2 }' \
            "$run/server$k/laps-sent.tsv" >>"$run/laps-sent.all"
    done
    # Lap rows with their session's writer port, driver and time; 0 where a row they refer to is missing.
    sql_value "SELECT COALESCE(s.http_port, 0), COALESCE(u.steam64_id, 0), l.time FROM stint_lap l
        LEFT JOIN session_stint st ON st.session_stint_id = l.stint_id
        LEFT JOIN session s ON s.session_id = st.session_id
        LEFT JOIN user u ON u.user_id = st.user_id" >"$run/laps-stored.all"
    awk -F '\t' '
        FNR == NR { sent[$1 FS $2 FS $3]++; total_sent++; next }
        { total_stored++; if ($1 == 0 || $2 == 0) { orphans++; next } stored[$1 FS $2 FS $3]++ }
        END {
            for (key in sent) {
                got = stored[key] + 0
                if (got < sent[key]) lost += sent[key] - got
                if (got > sent[key]) duplicated += got - sent[key]
            }
            for (key in stored) if (!(key in sent)) unmatched += stored[key]
            printf "%d %d %d %d %d %d\n", total_sent, total_stored, lost, duplicated, unmatched, orphans
        }' "$run/laps-sent.all" "$run/laps-stored.all"
}

# Rows beyond one per natural key, per table.
count_duplicates() {
    sql_value "SELECT
        (SELECT COUNT(*) - COUNT(DISTINCT steam64_id) FROM user), (SELECT COUNT(DISTINCT steam64_id) FROM user),
        (SELECT COUNT(*) - COUNT(DISTINCT name) FROM car), (SELECT COUNT(DISTINCT name) FROM car),
        (SELECT COUNT(*) - COUNT(DISTINCT COALESCE(track_name, ''), COALESCE(config_name, '')) FROM track_config),
        (SELECT COUNT(DISTINCT COALESCE(track_name, ''), COALESCE(config_name, '')) FROM track_config),
        (SELECT COUNT(*) - COUNT(DISTINCT COALESCE(e.name, ''), COALESCE(t.track_name, ''),
                COALESCE(t.config_name, ''), e.team_event)
         FROM event e LEFT JOIN track_config t ON t.track_config_id = e.track_config_id),
        (SELECT COUNT(DISTINCT COALESCE(e.name, ''), COALESCE(t.track_name, ''), COALESCE(t.config_name, ''),
                e.team_event)
         FROM event e LEFT JOIN track_config t ON t.track_config_id = e.track_config_id)"
}

# Sessions, stints, and the stints whose counters differ from their lap rows:
# "sessions stints laps_off laps_excess valid_off valid_excess".
count_stints() {
    sql_value "SELECT (SELECT COUNT(*) FROM session), COUNT(*),
        COALESCE(SUM(laps <> rows_all), 0), COALESCE(SUM(laps - rows_all), 0),
        COALESCE(SUM(valid_laps <> rows_clean), 0), COALESCE(SUM(valid_laps - rows_clean), 0)
        FROM (SELECT st.session_stint_id, COALESCE(st.laps, 0) AS laps, COALESCE(st.valid_laps, 0) AS valid_laps,
                     COUNT(l.stint_lap_id) AS rows_all,
                     COALESCE(SUM(l.cuts = 0 AND l.crashes = 0 AND l.car_crashes = 0), 0) AS rows_clean
              FROM session_stint st LEFT JOIN stint_lap l ON l.stint_id = st.session_stint_id
              GROUP BY st.session_stint_id, st.laps, st.valid_laps) counted"
}

# start_writer RUN K: starts writer K (appending to its output) and keeps its
# pid in RUN/serverK/writer.pid.
start_writer() {
    local dir="$1/server$2"
    (cd "$dir/work" && exec "$BUILD_DIR/VelmoraWriter" "$dir/config.toml" >>"$dir/writer.out" 2>&1) &
    PIDS+=($!)
    echo $! >"$dir/writer.pid"
}

# restart_writer RUN RACE STARTED: writer 1 killed (SIGKILL) at RESTART_AT
# percent of the race and started again RESTART_GAP s later; logged to
# RUN/faults.log with the race's clock.
restart_writer() {
    local run="$1" race="$2" started="$3" pid
    local at=$((race * RESTART_AT / 100 - (SECONDS - started)))
    [ "$at" -le 0 ] || sleep "$at"
    pid="$(cat "$run/server1/writer.pid")"
    kill -9 "$pid" 2>/dev/null || true
    echo "$(printf '%4d s' $((SECONDS - started))) writer 1 killed" >>"$run/faults.log"
    sleep "$RESTART_GAP"
    start_writer "$run" 1
    echo "$(printf '%4d s' $((SECONDS - started))) writer 1 started again" >>"$run/faults.log"
}

# Sessions left unfinished, stints left open (no end: finished_at NULL) in
# finished sessions, and of those sessions' stints the ones without the
# chequered flag (is_finished 0: cut short by a restart, or the driver left).
count_open() {
    sql_value "SELECT (SELECT COUNT(*) FROM session WHERE is_finished = 0),
        (SELECT COUNT(*) FROM session_stint st JOIN session s ON s.session_id = st.session_id
         WHERE s.is_finished = 1 AND st.finished_at IS NULL),
        (SELECT COUNT(*) FROM session_stint st JOIN session s ON s.session_id = st.session_id
         WHERE s.is_finished = 1 AND st.is_finished = 0)"
}

# Lines of the writers' logs at a level (or matching a text).
count_log_lines() {
    cat "$1"/server*/work/logs/velmora-writer-*.log 2>/dev/null | grep -c -- "$2" || true
}

metric() { awk -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }' "$1"; }

# "1047 x64, 1213 x1" from the metrics whose names start with PREFIX<code>.
by_code() {
    awk -v prefix="$1" 'index($1, prefix) == 1 && $1 ~ /[0-9]$/ {
        printf "%s%s x%s", sep, substr($1, length(prefix) + 1), $2; sep = ", " }' "$2"
}

# run_league TARGET: one whole run against TARGET; writes RUN/summary.txt and RUN/metrics.
run_league() {
    local target="$1" run="$BENCH_DIR/$1"
    rm -rf "$run"
    mkdir -p "$run"
    log "$target: starting the database"
    start_database "$target"
    local db_port="$VELMORA_TEST_DB_PORT"

    tcpdump -i lo -s 160 -B 16384 -w "$run/db.pcap" "tcp port $db_port" >"$run/tcpdump.out" 2>&1 &
    CAPTURE_PID=$!
    sleep 1

    log "$target: $WRITERS simulated race servers with $CARS cars, $LAPS laps each"
    WRITER_PORTS=()
    SIM_PIDS=()
    local k start_at started
    start_at="$(awk -v now="$EPOCHREALTIME" -v delay="$START_DELAY" 'BEGIN { printf "%.3f", now + delay }')"
    started=$((SECONDS + START_DELAY))
    for k in $(seq 1 "$WRITERS"); do prepare_server "$run" "$k" "$start_at"; done

    log "$target: starting $WRITERS writers; the races start together $((started - SECONDS)) s from now"
    for k in $(seq 1 "$WRITERS"); do start_writer "$run" "$k"; done
    # A simulated server tells how long its race takes once the race has started.
    local race
    race="$(wait_for_line "$run/server1/simserver.out" '^demo: .* events over \([0-9]*\).* s$' "${SIM_PIDS[0]}" 300)"
    [ -n "$race" ] || { log "$target: the first race did not start, see $run/server1/"; exit 1; }
    log "$target: the race takes about $race s"
    local faults="" restart=""
    if [ "$target" = galera ] && [ "$FAULTS" = 1 ]; then
        run_faults "$run" "$race" "$started" &
        faults=$!
        PIDS+=("$faults")
    fi
    if [ "$RESTART" = 1 ]; then
        restart_writer "$run" "$race" "$started" &
        restart=$!
        PIDS+=("$restart")
    fi

    local sim failed=0
    for sim in "${SIM_PIDS[@]}"; do wait "$sim" || failed=$((failed + 1)); done
    [ "$failed" -eq 0 ] || log "$target: $failed simulated race server(s) failed, see $run/server*/simserver.out"
    [ -z "$faults" ] || wait "$faults" || true
    [ -z "$restart" ] || wait "$restart" || true
    log "$target: race over after $((SECONDS - started)) s; waiting for the writers to write what they hold"
    wait_for_quiet
    local dead=0 writer_pids=()
    for k in $(seq 1 "$WRITERS"); do writer_pids+=("$(cat "$run/server$k/writer.pid")"); done
    for k in "${!writer_pids[@]}"; do
        kill -0 "${writer_pids[$k]}" 2>/dev/null || dead=$((dead + 1))
        kill "${writer_pids[$k]}" 2>/dev/null || true
    done
    # A writer started again is no child of this shell: wait for it to be gone.
    for k in "${writer_pids[@]}"; do
        wait "$k" 2>/dev/null || true
        for _ in $(seq 1 300); do kill -0 "$k" 2>/dev/null || break; sleep 0.2; done
    done
    # Only the writers of a run still going are left for cleanup to end.
    rm -f "$run"/server*/writer.pid
    kill -INT "$CAPTURE_PID" 2>/dev/null || true
    wait "$CAPTURE_PID" 2>/dev/null || true
    CAPTURE_PID=""

    log "$target: counting"
    local laps dups stints open
    laps="$(count_laps "$run")"
    dups="$(count_duplicates)"
    stints="$(count_stints)"
    open="$(count_open)"
    python3 "$REPO/bench/commit_latency.py" "$run/db.pcap" "$db_port" >"$run/commits"
    local sent stored lost duplicated unmatched orphans
    read -r sent stored lost duplicated unmatched orphans <<<"$laps"
    local dup_users users dup_cars cars dup_layouts layouts dup_events events
    read -r dup_users users dup_cars cars dup_layouts layouts dup_events events <<<"$dups"
    local sessions stint_rows laps_off laps_excess valid_off valid_excess
    read -r sessions stint_rows laps_off laps_excess valid_off valid_excess <<<"$stints"
    local open_sessions open_stints unflagged_stints
    read -r open_sessions open_stints unflagged_stints <<<"$open"
    local refused statements
    refused="$(by_code commit_error_ "$run/commits")"
    statements="$(by_code error_ "$run/commits")"
    {
        echo "League on $target: $WRITERS writers x $CARS cars, a race of $LAPS laps per car (fastest lap $LAP_TIME s," \
            "about $RACE_MINUTES min of race time), replay speed $SPEED, $failed simulated server(s) failed," \
            "$dead writer(s) gone before the end"
        [ ! -f "$run/faults.log" ] || grep -v '^galera:' "$run/faults.log" | sed 's/^/  fault at /' || true
        printf '  %-34s %8s\n' "laps sent" "$sent" "laps stored" "$stored" "laps lost" "$lost" \
            "laps duplicated" "$duplicated" "lap rows matching no lap sent" "$unmatched" \
            "lap rows without stint/session/driver" "$orphans"
        echo "  rows beyond one per natural key: drivers $dup_users (of $users keys), cars $dup_cars (of $cars)," \
            "track layouts $dup_layouts (of $layouts), events $dup_events (of $events)"
        echo "  sessions $sessions (servers $WRITERS), stints $stint_rows (cars $((WRITERS * CARS)));" \
            "stints whose lap counter differs from their rows: $laps_off (counters $laps_excess above the rows)," \
            "valid-lap counter: $valid_off ($valid_excess above the clean rows)"
        echo "  sessions left unfinished $open_sessions; stints left open (finished_at NULL) in finished sessions" \
            "$open_stints; stints without the chequered flag in finished sessions $unflagged_stints"
        echo "  commits $(metric "$run/commits" commits): p50 $(metric "$run/commits" commit_p50_ms) ms," \
            "p99 $(metric "$run/commits" commit_p99_ms) ms, max $(metric "$run/commits" commit_max_ms) ms;" \
            "refused: ${refused:-none}; cut off unanswered: $(metric "$run/commits" commit_unanswered)"
        echo "  statements refused (any, by error code): ${statements:-none}"
        echo "  writer log lines: critical $(count_log_lines "$run" '\[critical\]')," \
            "error $(count_log_lines "$run" '\[error\]'), lost connection" \
            "$(count_log_lines "$run" 'Lost the database connection')"
    } | tee "$run/summary.txt"
    {
        echo "laps_sent $sent"
        echo "laps_lost $lost"
        echo "laps_duplicated $duplicated"
        echo "stints_left_open $open_stints"
        cat "$run/commits"
    } >"$run/metrics"

    case "$target" in
        galera) [ "${KEEP:-0}" = 1 ] || "$REPO/scripts/galera" stop >/dev/null 2>&1 ;;
        single) [ "${KEEP:-0}" = 1 ] || "$REPO/scripts/db" stop >/dev/null 2>&1 ;;
    esac
}

for target in $TARGETS; do
    case "$target" in
        galera | single) run_league "$target" ;;
        *) log "unknown target $target (galera or single)"; exit 1 ;;
    esac
done

# The cluster against the single server, when both ran.
if [ -f "$BENCH_DIR/galera/metrics" ] && [ -f "$BENCH_DIR/single/metrics" ] && [[ "$TARGETS" == *galera*single* ]]; then
    {
        echo
        echo "Commit latency, Galera behind HAProxy / one durable MariaDB (same run):"
        for key in commit_p50_ms commit_p99_ms; do
            g="$(metric "$BENCH_DIR/galera/metrics" "$key")"
            s="$(metric "$BENCH_DIR/single/metrics" "$key")"
            awk -v k="${key#commit_}" -v g="$g" -v s="$s" \
                'BEGIN { printf "  %-8s %8.2f ms / %8.2f ms = %.2f\n", k, g, s, (s > 0 ? g / s : 0) }'
        done
    } | tee "$BENCH_DIR/comparison.txt"
fi
