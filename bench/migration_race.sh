#!/usr/bin/env bash
# Migration race: three writers (Release), one on each node of a three-node
# MariaDB Galera cluster (scripts/galera), started in the same instant on a
# database of schema 1.2, TRIALS times over. The writers of a league restarted
# together after an upgrade meet so: exactly one may migrate, the others wait
# for it, then all go on recording.
#
# Each trial loads the 1.2 schema (tests/lib/migration/fixtures) into a fresh
# database, prepares three writers, each with a game folder of its own whose
# race server never answers (a writer past its start-up waits for it and stays
# up), lets them go together and waits until each has logged "Starting
# UDPInfoFetcher thread..." (the schema is settled for it) or has ended, up to
# SETTLE seconds, and then a few seconds more. Counted per trial: the writers
# still running, the schema version each node holds, the migrations run (lines
# "Migrating DB from v1.2 to ..." over the three logs) and the "Migration
# failed" lines. A trial is good when all three writers run, every node holds
# the newest schema version and the migration ran exactly once.
#
#   bench/migration_race.sh                 # 20 trials
#   TRIALS=40 bench/migration_race.sh
#
# Settings (environment): TRIALS (20), SETTLE (120 s), BUILD_DIR (build/release),
# BENCH_DIR (build/bench-migration-race: the cluster, each trial's writers and
# logs, summary.txt), KEEP (1 leaves the cluster running), JOBS (3).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
BENCH_DIR="${BENCH_DIR:-$REPO/build/bench-migration-race}"
TRIALS="${TRIALS:-20}"
SETTLE="${SETTLE:-120}"
JOBS="${JOBS:-3}"
DATABASE=velmora_migration_race
SCHEMA_12="$REPO/tests/lib/migration/fixtures/velmora-schema-1.2.sql"
# The newest schema version: where the last migration file leads.
NEWEST="$(ls "$REPO"/data/migration/velmora-*-to-*.sql | sed 's/.*-to-\(.*\)\.sql$/\1/' | sort -V | tail -1)"

source "$REPO/bench/common.sh"
source "$REPO/scripts/lib/ports.sh"

[[ "$TRIALS" =~ ^[0-9]+$ ]] && [ "$TRIALS" -ge 1 ] || { log "TRIALS is a number above 0"; exit 1; }

build_writer_release mariadb-server galera-4 rsync haproxy iproute2 -- VelmoraWriter velmora_demo_game

mkdir -p "$BENCH_DIR"
BENCH_DIR="$(cd "$BENCH_DIR" && pwd)"
use_galera_cluster "$BENCH_DIR/galera-cluster"

# sql PORT ARGS...: the mariadb client on that SQL port (HAProxy's or a node's).
sql() {
    local port="$1"
    shift
    mariadb --no-defaults -h 127.0.0.1 -P "$port" -u "$VELMORA_TEST_DB_USER" -p"$VELMORA_TEST_DB_PASSWORD" "$@"
}

# The schema version node PORT holds ("none" when it does not answer).
stored_version() {
    sql "$1" -N -B -e "SELECT version FROM $DATABASE.schema_info" 2>/dev/null || echo none
}

# prepare_writer TRIAL-DIR K NODE-PORT: writer K's folders and configuration,
# recording through that node; its race server's port has nobody behind it.
prepare_writer() {
    local dir="$1/writer$2" node_port="$3"
    mkdir -p "$dir/work/data" "$dir/cache"
    ln -s "$REPO/data/migration" "$dir/work/data/migration"
    local writer_port server_port
    writer_port="$(pick_free_port writer_port_taken)"
    WRITER_PORTS+=("$writer_port")
    server_port="$(pick_free_port writer_port_taken)"
    WRITER_PORTS+=("$server_port")
    "$BUILD_DIR/tests/velmora_demo_game" "$dir/game" "$server_port" "$writer_port" 8 >/dev/null
    VELMORA_TEST_DB_PORT="$node_port" write_writer_config "$dir" "$writer_port" "Velmora migration race" "$DATABASE"
}

# Lines matching $2 in the writers' logs of trial folder $1.
count_lines() {
    cat "$1"/writer*/work/logs/velmora-writer-*.log 2>/dev/null | grep -c -- "$2" || true
}

# run_trial N: one trial; sets TRIAL to "running versions migrations failures".
run_trial() {
    local run="$BENCH_DIR/trial$1" k
    rm -rf "$run"
    mkdir -p "$run"
    sql "$VELMORA_TEST_DB_PORT" -e "DROP DATABASE IF EXISTS $DATABASE; CREATE DATABASE $DATABASE CHARACTER SET utf8mb4"
    sql "$VELMORA_TEST_DB_PORT" "$DATABASE" <"$SCHEMA_12"
    WRITER_PORTS=()
    for k in 1 2 3; do prepare_writer "$run" "$k" "${NODE_PORTS[$((k - 1))]}"; done

    # Each waits for the same file, so the three start within a few milliseconds.
    local go="$run/go" pids=()
    for k in 1 2 3; do
        (
            cd "$run/writer$k/work"
            while [ ! -e "$go" ]; do sleep 0.002; done
            exec "$BUILD_DIR/VelmoraWriter" "$run/writer$k/config.toml" >"$run/writer$k/writer.out" 2>&1
        ) &
        pids+=($!)
        PIDS+=($!)
    done
    sleep 1
    touch "$go"

    local settled=0
    for _ in $(seq 1 $((SETTLE * 5))); do
        settled=0
        for k in 1 2 3; do
            if ! kill -0 "${pids[$((k - 1))]}" 2>/dev/null ||
                grep -q "Starting UDPInfoFetcher thread" "$run/writer$k"/work/logs/velmora-writer-*.log 2>/dev/null; then
                settled=$((settled + 1))
            fi
        done
        [ "$settled" -lt 3 ] || break
        sleep 0.2
    done
    # A writer that fails just after its start-up shows here.
    sleep 3

    local running=0 versions=""
    for k in 1 2 3; do
        kill -0 "${pids[$((k - 1))]}" 2>/dev/null && running=$((running + 1))
        versions+="${versions:+,}$(stored_version "${NODE_PORTS[$((k - 1))]}")"
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    TRIAL="$running $versions $(count_lines "$run" 'Migrating DB from v1.2 to') $(count_lines "$run" 'Migration failed')"
}

log "starting the Galera cluster"
eval "$("$REPO/scripts/galera" start)"
read -r -a NODE_PORTS <<<"$VELMORA_GALERA_NODE_PORTS"
expected="$NEWEST,$NEWEST,$NEWEST"

all_running=0 all_newest=0 once=0 good=0 failed_lines=0
: >"$BENCH_DIR/trials.txt"
for t in $(seq 1 "$TRIALS"); do
    run_trial "$t"
    read -r running versions migrations failures <<<"$TRIAL"
    echo "trial $t: writers running $running of 3, versions $versions, migrations $migrations," \
        "\"Migration failed\" lines $failures" | tee -a "$BENCH_DIR/trials.txt" >&2
    [ "$running" -eq 3 ] && all_running=$((all_running + 1))
    [ "$versions" = "$expected" ] && all_newest=$((all_newest + 1))
    [ "$migrations" -eq 1 ] && once=$((once + 1))
    [ "$running" -eq 3 ] && [ "$versions" = "$expected" ] && [ "$migrations" -eq 1 ] && good=$((good + 1))
    failed_lines=$((failed_lines + failures))
done

{
    echo "Migration race on Galera: $TRIALS trials of 3 writers, one per node, started together on schema 1.2"
    printf '  %-52s %4s of %s\n' "trials with every writer running at the end" "$all_running" "$TRIALS" \
        "trials with every node at schema $NEWEST" "$all_newest" "$TRIALS" \
        "trials whose migration ran exactly once" "$once" "$TRIALS" \
        "trials with all three" "$good" "$TRIALS"
    echo "  \"Migration failed\" lines over all trials: $failed_lines"
} | tee "$BENCH_DIR/summary.txt"
