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

source "$REPO/bench/common.sh"

build_release VelmoraHttp
# The database VelmoraHttp checks at start-up.
start_work_and_database velmora_bench

# --- one document root for both servers ---------------------------------------
ROOT="$WORK/html"
mkdir -p "$ROOT"
# Base64 of random bytes: 768 and 76,800 bytes become exactly 1 KB and 100 KB of text.
dd if=/dev/urandom bs=768 count=1 2>/dev/null | base64 -w 0 >"$ROOT/f1k.txt"
dd if=/dev/urandom bs=76800 count=1 2>/dev/null | base64 -w 0 >"$ROOT/f100k.txt"
chmod -R a+rX "$WORK"

VPORT="$(free_port)"
NPORT="$(free_port)"
start_velmora "$VPORT" "$ROOT" "http://127.0.0.1:$VPORT/f1k.txt"
start_nginx "$NPORT" "$ROOT" "http://127.0.0.1:$NPORT/f1k.txt" "        location = /api/ac/events {
            default_type application/json;
            return 404 '{\"error\":\"not_found\"}';
        }"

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
