#!/usr/bin/env bash
# VelmoraHttp against nginx on loopback, side by side in one run, with wrk:
# a 1 KB and a 100 KB static file, with keep-alive and with
# "Connection: close", and one small JSON answer through the router
# (/api/ac/events; nginx answers the same bytes from its configuration).
# Prints requests/s and p99 latency of both servers and their ratio.
#
# Installs wrk and nginx-light when missing (apt-get), builds VelmoraHttp in
# Release (build/release) and starts a private MariaDB for its start-up check.
#
#   bench/http_vs_nginx.sh
#
# Settings (environment): SERVER_THREADS (2; nginx gets as many workers),
# WRK_THREADS (2), CONNECTIONS (64), DURATION (10s), SERVER_CPUS / CLIENT_CPUS
# (taskset lists, default "0,1" / "2,3": servers and wrk on separate cores).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
SERVER_THREADS="${SERVER_THREADS:-2}"
WRK_THREADS="${WRK_THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-64}"
DURATION="${DURATION:-10s}"
SERVER_CPUS="${SERVER_CPUS:-0,1}"
CLIENT_CPUS="${CLIENT_CPUS:-2,3}"

log() { echo "bench: $*" >&2; }

install_peers() {
    local missing=()
    for pkg in wrk nginx-light; do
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

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for() {
    for _ in $(seq 1 200); do
        curl -fs -o /dev/null "http://127.0.0.1:$1/f1k.txt" && return 0
        sleep 0.1
    done
    log "server on port $1 did not answer"; return 1
}

"$REPO/scripts/install-deps"
install_peers
command -v curl >/dev/null || { log "curl is needed"; exit 1; }

export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-3}" --target VelmoraHttp >/dev/null

WORK="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
chmod 755 "$WORK"
PIDS=()
export VELMORA_DB_DIR="$BUILD_DIR/bench-db"
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$REPO/scripts/db" stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# --- the database VelmoraHttp checks at start-up ------------------------------
eval "$("$REPO/scripts/db" start)"
mariadb --no-defaults -h 127.0.0.1 -P "$VELMORA_TEST_DB_PORT" -u "$VELMORA_TEST_DB_USER" \
    -p"$VELMORA_TEST_DB_PASSWORD" -e 'DROP DATABASE IF EXISTS velmora_bench; CREATE DATABASE velmora_bench CHARACTER SET utf8mb4'
cat "$REPO"/data/schema/*.sql | mariadb --no-defaults -h 127.0.0.1 -P "$VELMORA_TEST_DB_PORT" \
    -u "$VELMORA_TEST_DB_USER" -p"$VELMORA_TEST_DB_PASSWORD" velmora_bench

# --- one document root for both servers ---------------------------------------
ROOT="$WORK/html"
mkdir -p "$ROOT"
# Base64 of random bytes: 768 and 76,800 bytes become exactly 1 KB and 100 KB of text.
dd if=/dev/urandom bs=768 count=1 2>/dev/null | base64 -w 0 >"$ROOT/f1k.txt"
dd if=/dev/urandom bs=76800 count=1 2>/dev/null | base64 -w 0 >"$ROOT/f100k.txt"
chmod -R a+rX "$WORK"

VPORT="$(free_port)"
NPORT="$(free_port)"

cat >"$WORK/config.toml" <<TOML
log.target = "console"
log.level = "warning"
app.server.host = "127.0.0.1"
app.server.port = $VPORT
app.server.threads = $SERVER_THREADS
app.server.doc.root = "$ROOT"
[database]
host = "127.0.0.1"
port = $VELMORA_TEST_DB_PORT
user = "$VELMORA_TEST_DB_USER"
password = "$VELMORA_TEST_DB_PASSWORD"
schema = "velmora_bench"
TOML

cat >"$WORK/nginx.conf" <<NGINX
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes $SERVER_THREADS;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000000;
    keepalive_timeout 30s;
    default_type application/octet-stream;
    client_body_temp_path $WORK/nginx-body;
    proxy_temp_path $WORK/nginx-proxy;
    fastcgi_temp_path $WORK/nginx-fastcgi;
    uwsgi_temp_path $WORK/nginx-uwsgi;
    scgi_temp_path $WORK/nginx-scgi;
    server {
        listen 127.0.0.1:$NPORT;
        root $ROOT;
        location = /api/ac/events {
            default_type application/json;
            return 404 '{"error":"not_found"}';
        }
    }
}
NGINX

(cd "$WORK" && exec taskset -c "$SERVER_CPUS" "$BUILD_DIR/VelmoraHttp" "$WORK/config.toml" >"$WORK/velmora.out" 2>&1) &
PIDS+=($!)
taskset -c "$SERVER_CPUS" nginx -c "$WORK/nginx.conf" -g 'daemon off;' >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
wait_for "$VPORT"
wait_for "$NPORT"

# CPU time (clock ticks) the processes have used so far.
cpu_ticks() {
    local total=0 user system
    for pid in "$@"; do
        read -r user system < <(awk '{ print $14, $15 }' "/proc/$pid/stat")
        total=$((total + user + system))
    done
    echo "$total"
}

# Runs wrk against a server whose processes are the remaining arguments and
# prints "<requests/s> <p99 in ms> <server CPU microseconds per request>".
# The CPU cost per request is the steadier figure on a busy machine.
measure() {
    local port="$1" path="$2" close="$3"
    shift 3
    local header=()
    [ "$close" = close ] && header=(-H "Connection: close")
    # Warm-up, then the measured run.
    taskset -c "$CLIENT_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d 2s "${header[@]}" \
        "http://127.0.0.1:$port$path" >/dev/null
    local before after
    before="$(cpu_ticks "$@")"
    local report
    report="$(taskset -c "$CLIENT_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "$DURATION" --latency \
        "${header[@]}" "http://127.0.0.1:$port$path")"
    after="$(cpu_ticks "$@")"
    echo "$report" | awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rps = $2 }
        / requests in / { requests = $1 }
        END { printf "%.0f %.2f %.1f\n", rps, p99, (requests > 0 ? ticks * 1e6 / hz / requests : 0) }'
}

VELMORA_PIDS=("${PIDS[0]}")
NGINX_PIDS=($(pgrep -P "${PIDS[1]}"))

printf '\n%s, %s server threads/workers, wrk -t%s -c%s, %s per case\n' "$(date -u +%FT%TZ)" "$SERVER_THREADS" \
    "$WRK_THREADS" "$CONNECTIONS" "$DURATION"
printf '%-26s %11s %8s %8s %11s %8s %8s %7s %7s\n' "case" "Velmora r/s" "p99 ms" "CPU us" "nginx r/s" \
    "p99 ms" "CPU us" "rate x" "CPU x"
for spec in "1 KB keep-alive|/f1k.txt|keep" "1 KB Connection: close|/f1k.txt|close" \
            "100 KB keep-alive|/f100k.txt|keep" "100 KB Connection: close|/f100k.txt|close" \
            "JSON route keep-alive|/api/ac/events|keep"; do
    IFS='|' read -r name path close <<<"$spec"
    read -r vrps vp99 vcpu <<<"$(measure "$VPORT" "$path" "$close" "${VELMORA_PIDS[@]}")"
    read -r nrps np99 ncpu <<<"$(measure "$NPORT" "$path" "$close" "${NGINX_PIDS[@]}")"
    rate="$(awk -v a="$vrps" -v b="$nrps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    cost="$(awk -v a="$vcpu" -v b="$ncpu" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')"
    printf '%-26s %11s %8s %8s %11s %8s %8s %7s %7s\n' "$name" "$vrps" "$vp99" "$vcpu" "$nrps" "$np99" "$ncpu" \
        "$rate" "$cost"
done
echo "rate x: Velmora's requests/s over nginx's; CPU x: nginx's CPU per request over Velmora's (1 = as cheap)."
status="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$VPORT/api/ac/events")"
echo "JSON route: VelmoraHttp answers /api/ac/events with status $status through the router."
