# Helpers the load scripts in bench/ share; source it after setting REPO.
# Peers (wrk, nginx-light) are installed with apt-get when missing.

log() { echo "bench: $*" >&2; }

# Installs the Debian packages named that are missing (apt-get).
install_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_peers() { install_packages wrk nginx-light curl; }

# A loopback port nobody listens on.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until `url` answers with any status.
wait_for_url() {
    for _ in $(seq 1 200); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.1
    done
    log "no answer from $1"; return 1
}

# CPU time (clock ticks) the processes have used so far.
cpu_ticks() {
    local total=0 user system
    for pid in "$@"; do
        read -r user system < <(awk '{ print $14, $15 }' "/proc/$pid/stat")
        total=$((total + user + system))
    done
    echo "$total"
}

# Microseconds of CPU per request for `ticks` clock ticks spent on `requests`.
cpu_us_per_request() {
    awk -v ticks="$1" -v requests="$2" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f", (requests > 0 ? ticks * 1e6 / hz / requests : 0) }'
}

# Installs what is missing and builds the given targets in Release in BUILD_DIR.
build_release() {
    "$REPO/scripts/install-deps"
    install_peers
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
    cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" -j "${JOBS:-3}" --target "$@" >/dev/null
}

# Installs what is missing (the Debian packages named too) and builds the
# given targets in Release with the test programs (the simulated race server,
# the demo's game folder) in BUILD_DIR.
build_writer_release() {
    local packages=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do packages+=("$1"); shift; done
    [ $# -eq 0 ] || shift
    targets=("$@")
    "$REPO/scripts/install-deps"
    [ ${#packages[@]} -eq 0 ] || install_packages "${packages[@]}"
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
    log "building ${targets[*]} in $BUILD_DIR"
    cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON >/dev/null
    cmake --build "$BUILD_DIR" -j "${JOBS:-3}" --target "${targets[@]}" >/dev/null
}

# A work folder WORK, removed at exit with every process in PIDS and the
# private MariaDB (BUILD_DIR/bench-db), which is started here with a database
# `schema` holding the tables of data/schema/.
start_work_and_database() {
    local schema="$1"
    WORK="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
    chmod 755 "$WORK"
    PIDS=()
    export VELMORA_DB_DIR="$BUILD_DIR/bench-db"
    trap stop_work_and_database EXIT
    eval "$("$REPO/scripts/db" start)"
    BENCH_SCHEMA="$schema"
    bench_sql -e "DROP DATABASE IF EXISTS $schema; CREATE DATABASE $schema CHARACTER SET utf8mb4"
    cat "$REPO"/data/schema/*.sql | bench_sql "$schema"
}

stop_work_and_database() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}

bench_sql() {
    mariadb --no-defaults -h 127.0.0.1 -P "$VELMORA_TEST_DB_PORT" -u "$VELMORA_TEST_DB_USER" \
        -p"$VELMORA_TEST_DB_PASSWORD" "$@"
}

# Fills the summary of each track's best laps in <schema> from the laps that
# were generated there in bulk, with the statement the schema migration uses
# for laps stored before the summary existed (the writer keeps it as it goes).
fill_track_best_laps() {
    sed -n '/^INSERT INTO `track_best_lap`/,/;$/p' "$REPO/data/migration/velmora-1.2-to-1.3.sql" | bench_sql "$1"
}

# Writes VelmoraHttp's configuration to <file>: listening on 127.0.0.1:<port>
# with SERVER_THREADS threads, serving <document root>, console logging of
# warnings, the private database with schema BENCH_SCHEMA, and any further
# root-level keys given (one line each).
write_http_config() {
    local file="$1" port="$2" root="$3"
    shift 3
    {
        echo 'log.target = "console"'
        echo 'log.level = "warning"'
        echo 'app.server.host = "127.0.0.1"'
        echo "app.server.port = $port"
        echo "app.server.threads = $SERVER_THREADS"
        echo "app.server.doc.root = \"$root\""
        [ $# -gt 0 ] && printf '%s\n' "$@"
        echo '[database]'
        echo 'host = "127.0.0.1"'
        echo "port = $VELMORA_TEST_DB_PORT"
        echo "user = \"$VELMORA_TEST_DB_USER\""
        echo "password = \"$VELMORA_TEST_DB_PASSWORD\""
        echo "schema = \"$BENCH_SCHEMA\""
    } >"$file"
}

# Starts VelmoraHttp on 127.0.0.1:<port> serving <document root>, with
# SERVER_THREADS threads on SERVER_CPUS, the database of
# start_work_and_database and any further root-level keys given (one line
# each); waits until <ready url> answers. Sets VELMORA_PIDS.
start_velmora() {
    local port="$1" root="$2" ready="$3"
    shift 3
    write_http_config "$WORK/config.toml" "$port" "$root" "$@"
    (cd "$WORK" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$WORK/config.toml" >"$WORK/velmora.out" 2>&1) &
    PIDS+=($!)
    VELMORA_PIDS=($!)
    wait_for_url "$ready"
}

# Starts nginx on 127.0.0.1:<port> serving <root>, with SERVER_THREADS workers
# on SERVER_CPUS, <server directives> (optional) in its server block and <http
# directives> (optional: maps, their sizes) before it; waits until <ready url>
# answers (status 1 when it does not). Sets NGINX_PIDS to the workers.
start_nginx() {
    local port="$1" root="$2" ready="$3" directives="${4:-}" http_directives="${5:-}"
    cat >"$WORK/nginx.conf" <<NGINX
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes $SERVER_THREADS;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000000;
    keepalive_timeout 30s;
    client_body_temp_path $WORK/nginx-body;
    proxy_temp_path $WORK/nginx-proxy;
    fastcgi_temp_path $WORK/nginx-fastcgi;
    uwsgi_temp_path $WORK/nginx-uwsgi;
    scgi_temp_path $WORK/nginx-scgi;
$http_directives
    server {
        listen 127.0.0.1:$port;
        root $root;
$directives
    }
}
NGINX
    taskset -c "$SERVER_CPUS" nginx -c "$WORK/nginx.conf" -g 'daemon off;' >"$WORK/nginx.out" 2>&1 &
    PIDS+=($!)
    local master=$!
    wait_for_url "$ready" || return 1
    NGINX_PIDS=($(pgrep -P "$master"))
}

# --- writers beside simulated race servers (league.sh, league_night.sh) ---------

# The writer's port serves its UDP socket and its WebSocket both; the ports
# handed to this run's writers so far count as taken (pick_free_port of
# scripts/lib/ports.sh with writer_port_taken).
WRITER_PORTS=()
writer_port_taken() {
    tcp_port_listening "$1" || udp_port_bound "$1" && return 0
    local p
    for p in "${WRITER_PORTS[@]}"; do [ "$p" = "$1" ] && return 0; done
    return 1
}

# wait_for_line FILE SED-PATTERN PID [SECONDS]: the first match (its \1) while
# PID lives, up to SECONDS (30).
wait_for_line() {
    local found=""
    for _ in $(seq 1 $((${4:-30} * 10))); do
        found="$(sed -n "s/$2/\\1/p" "$1" | head -1)"
        [ -n "$found" ] && break
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    echo "$found"
}

# write_writer_config DIR WRITER-PORT EVENT-NAME SCHEMA: DIR/config.toml of a
# writer whose game folder is DIR/game and cache DIR/cache, logging to its file,
# recording into SCHEMA of the private database (readable by its owner only:
# it holds the password).
write_writer_config() {
    local dir="$1" writer_port="$2" event_name="$3" schema="$4"
    (
        umask 077
        cat >"$dir/config.toml" <<TOML
game.path = "$dir/game"
app.server.cache.path = "$dir/cache"
writer.http.port = $writer_port
writer.http.host = "127.0.0.1"
log.target = "file"
log.level = "info"
ac.server.event.name = "$event_name"

[database]
host = "127.0.0.1"
port = $VELMORA_TEST_DB_PORT
user = "$VELMORA_TEST_DB_USER"
password = "$VELMORA_TEST_DB_PASSWORD"
schema = "$schema"
TOML
    )
}

# --- a cluster of scripts/galera (migration_race.sh, galera_*.sh) -------------

# use_galera_cluster FOLDER: the cluster lives in FOLDER (VELMORA_GALERA_DIR);
# at exit every process in PIDS is ended and the cluster stopped (KEEP=1
# leaves it running).
use_galera_cluster() {
    export VELMORA_GALERA_DIR="$1"
    PIDS=()
    trap stop_galera_bench EXIT
}

stop_galera_bench() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ "${KEEP:-0}" = 1 ] || "$REPO/scripts/galera" stop >/dev/null 2>&1 || true
}
