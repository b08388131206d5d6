#!/usr/bin/env bash
# Requests per second for a 1 MB track preview image served by VelmoraHttp
# over loopback sockets, against nginx serving the same bytes, with wrk:
#
#   first  every request names a preview not cached yet, so the web server
#          copies it from the game's content into the cache and serves the copy
#          (nginx serves as many distinct files, hard links of the same bytes);
#   cached every request names one preview already in the cache.
#
# Both servers get the same CPUs and threads; wrk runs on other CPUs. Installs
# nginx-light and wrk when missing, builds VelmoraHttp in Release and starts a
# private MariaDB (stopped again at the end).
#
# Usage: bench/image_requests.sh
# Settings (environment): BUILD_DIR (build/release), SECONDS_PER_RUN (10),
# IMAGES (first requests per round, 1000), ROUNDS (3), CONNECTIONS (16),
# SERVER_CPUS (0,1), CLIENT_CPUS (2,3), JOBS (3).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
SECONDS_PER_RUN="${SECONDS_PER_RUN:-10}"
IMAGES="${IMAGES:-1000}"
ROUNDS="${ROUNDS:-3}"
CONNECTIONS="${CONNECTIONS:-16}"
SERVER_CPUS="${SERVER_CPUS:-0,1}"
CLIENT_CPUS="${CLIENT_CPUS:-2,3}"
JOBS="${JOBS:-3}"
IMAGE_BYTES=$((1024 * 1024))
NGINX=/usr/sbin/nginx
SERVER_THREADS=$(( $(echo "$SERVER_CPUS" | tr ',' '\n' | wc -l) ))
CLIENT_THREADS=$(( $(echo "$CLIENT_CPUS" | tr ',' '\n' | wc -l) ))

log() { echo "bench: $*" >&2; }

install_peers() {
    local missing=()
    [ -x "$NGINX" ] || missing+=(nginx-light)
    command -v wrk >/dev/null 2>&1 || missing+=(wrk)
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_server() {
    "$REPO/scripts/install-deps"
    cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" -j "$JOBS" --target VelmoraHttp bench_ImageClient >/dev/null
}

free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
    done
    log "no free loopback port"; return 1
}

wait_for_http() {
    local url="$1"
    for _ in $(seq 1 200); do
        if curl -s -o /dev/null "$url"; then return 0; fi
        sleep 0.1
    done
    log "no answer from $url"; return 1
}

sql() {
    mariadb --no-defaults -h "$VELMORA_TEST_DB_HOST" -P "$VELMORA_TEST_DB_PORT" -u "$VELMORA_TEST_DB_USER" \
        -p"$VELMORA_TEST_DB_PASSWORD" "$@"
}

# The database, one layout per image (ids 1..IMAGES, track bench_<id>, layout "gp").
prepare_database() {
    sql -e "DROP DATABASE IF EXISTS velmora_bench_images; CREATE DATABASE velmora_bench_images"
    sql velmora_bench_images <"$REPO/data/schema/velmora-schema.sql"
    local id values=""
    for id in $(seq 1 "$IMAGES"); do
        values+="${values:+,}($id,'bench_$id','gp')"
    done
    sql velmora_bench_images -e "INSERT INTO track_config (track_config_id, track_name, config_name) VALUES $values"
}

# The game's outlines and nginx's files: hard links of one 1 MB file.
prepare_files() {
    head -c "$IMAGE_BYTES" /dev/urandom >"$WORK/outline.png"
    mkdir -p "$WORK/html" "$WORK/nginx/root/images" "$WORK/nginx/tmp"
    local id
    for id in $(seq 1 "$IMAGES"); do
        mkdir -p "$WORK/server/content/tracks/bench_$id/ui/gp"
        ln "$WORK/outline.png" "$WORK/server/content/tracks/bench_$id/ui/gp/outline.png"
        ln "$WORK/outline.png" "$WORK/nginx/root/images/preview_$id.png"
    done
}

start_velmora() {
    cat >"$WORK/config.toml" <<TOML
game.path = "$WORK/server"
app.server.host = "127.0.0.1"
app.server.port = $VELMORA_PORT
app.server.threads = $SERVER_THREADS
app.server.cache.path = "$WORK/cache"
app.server.doc.root = "$WORK/html"
log.target = "file"
log.level = "info"

[database]
host = "$VELMORA_TEST_DB_HOST"
port = $VELMORA_TEST_DB_PORT
user = "$VELMORA_TEST_DB_USER"
password = "$VELMORA_TEST_DB_PASSWORD"
schema = "velmora_bench_images"
TOML
    (cd "$WORK" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$WORK/config.toml" \
        >"$WORK/velmora.out" 2>&1) &
    VELMORA_PID=$!
    wait_for_http "http://127.0.0.1:$VELMORA_PORT/"
}

start_nginx() {
    local user=""
    [ "$(id -u)" -eq 0 ] && user="user root;"
    cat >"$WORK/nginx/nginx.conf" <<CONF
$user
worker_processes $SERVER_THREADS;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log off;
    sendfile on;
    keepalive_requests 100000000;
    client_body_temp_path $WORK/nginx/tmp;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/nginx/root;
    }
}
CONF
    taskset -c "$SERVER_CPUS" "$NGINX" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' 2>>"$WORK/nginx/error.log" &
    NGINX_PID=$!
    wait_for_http "http://127.0.0.1:$NGINX_PORT/images/preview_1.png"
}

# Runs wrk; prints its requests per second, failing on any non-2xx answer.
run_wrk() {
    local out
    out="$(taskset -c "$CLIENT_CPUS" wrk -t "$CLIENT_THREADS" -c "$CONNECTIONS" "$@")"
    if grep -q "Non-2xx" <<<"$out"; then
        log "wrk saw failed answers:"; echo "$out" >&2; return 1
    fi
    awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# Requests every image id once (prefix<id>suffix) over CONNECTIONS
# connections; prints requests per second (bench/ImageClient.cpp).
first_round() {
    local port="$1" prefix="$2" suffix="$3"
    taskset -c "$CLIENT_CPUS" "$BUILD_DIR/bench/bench_ImageClient" 127.0.0.1 "$port" "$prefix" "$suffix" \
        "$IMAGES" "$CONNECTIONS" 2>>"$WORK/client.log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cleanup() {
    [ -n "${VELMORA_PID:-}" ] && kill "$VELMORA_PID" 2>/dev/null && wait "$VELMORA_PID" 2>/dev/null || true
    [ -n "${NGINX_PID:-}" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
    [ -n "${DB_STARTED:-}" ] && "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

main() {
    install_peers
    build_server
    WORK="$(mktemp -d /tmp/velmora-bench-images-XXXXXX)"
    trap cleanup EXIT
    export VELMORA_DB_DIR="$BUILD_DIR/db"
    eval "$("$REPO/scripts/db" start)"
    DB_STARTED=1
    prepare_database
    prepare_files
    VELMORA_PORT="$(free_port)"
    start_velmora
    NGINX_PORT="$(free_port)"
    start_nginx

    local velmora_first=() nginx_first=() round copies
    for round in $(seq 1 "$ROUNDS"); do
        rm -rf "$WORK/cache"
        velmora_first+=("$(first_round "$VELMORA_PORT" /images/ac/track/ /preview)")
        copies="$(find "$WORK/cache/tracks" -name 'preview_*.png' | wc -l)"
        [ "$copies" -ge "$IMAGES" ] || { log "round $round cached $copies of $IMAGES previews"; exit 1; }
        nginx_first+=("$(first_round "$NGINX_PORT" /images/preview_ .png)")
    done

    local velmora_cached nginx_cached
    velmora_cached="$(run_wrk -d "${SECONDS_PER_RUN}s" "http://127.0.0.1:$VELMORA_PORT/images/ac/track/1/preview")"
    nginx_cached="$(run_wrk -d "${SECONDS_PER_RUN}s" "http://127.0.0.1:$NGINX_PORT/images/preview_1.png")"

    local vf nf
    vf="$(printf '%s\n' "${velmora_first[@]}" | median)"
    nf="$(printf '%s\n' "${nginx_first[@]}" | median)"
    echo
    echo "1 MB track preview, $CONNECTIONS connections, servers on CPUs $SERVER_CPUS ($SERVER_THREADS threads)," \
        "wrk on CPUs $CLIENT_CPUS"
    echo "first requests: $IMAGES distinct images per round, median of $ROUNDS rounds" \
        "(VelmoraHttp ${velmora_first[*]}; nginx ${nginx_first[*]})"
    printf '| %-28s | %14s | %12s | %8s |\n' "case" "VelmoraHttp r/s" "nginx r/s" "ratio"
    printf '| %-28s | %14s | %12s | %8s |\n' "----" "---" "---" "---"
    printf '| %-28s | %14.0f | %12.0f | %8s |\n' "first request (copy + serve)" "$vf" "$nf" "$(ratio "$vf" "$nf")"
    printf '| %-28s | %14.0f | %12.0f | %8s |\n' "cached" "$velmora_cached" "$nginx_cached" \
        "$(ratio "$velmora_cached" "$nginx_cached")"
}

main "$@"
