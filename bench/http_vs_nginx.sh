#!/usr/bin/env bash
# Static files from VelmoraHttp against nginx on loopback, in one run, with
# wrk: a 1 KB and a 100 KB file from ONE document root that both servers
# serve (the same bytes, checked before measuring), with keep-alive and with
# "Connection: close". The servers share the same cores, wrk runs on others.
# Each case is measured ROUNDS times, both servers in each round, Velmora
# first in odd rounds and nginx first in even ones, so a change in the
# machine's load hits both and neither always runs first; the ratio is taken
# per round and its median reported per case (with the range of the rounds).
#
# Installs wrk and nginx-light when missing (apt-get), builds VelmoraHttp in
# Release (BUILD_DIR, default build/release) and starts a private MariaDB for
# its start-up check.
#
#   bench/http_vs_nginx.sh
#
# Settings (environment): SERVER_THREADS (2; nginx gets as many workers),
# WRK_THREADS (2), CONNECTIONS (64), DURATION (5s per run), ROUNDS (3),
# SERVER_CPUS / CLIENT_CPUS (taskset lists, default "0,1" / "2,3"), SYSCALLS
# (1: also count each server's system calls per answer with strace, after the
# rates; installs strace when missing), NO_BUILD (1: run the VelmoraHttp
# already in BUILD_DIR, for example one built from an earlier commit).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
SERVER_THREADS="${SERVER_THREADS:-2}"
WRK_THREADS="${WRK_THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-64}"
DURATION="${DURATION:-5s}"
ROUNDS="${ROUNDS:-3}"
SERVER_CPUS="${SERVER_CPUS:-0,1}"
CLIENT_CPUS="${CLIENT_CPUS:-2,3}"

source "$REPO/bench/common.sh"

if [ "${NO_BUILD:-0}" = 1 ]; then
    install_peers
else
    build_release VelmoraHttp
fi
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
start_nginx "$NPORT" "$ROOT" "http://127.0.0.1:$NPORT/f1k.txt"

# Both must send the file's own bytes, or the comparison means nothing.
for file in f1k.txt f100k.txt; do
    for port in "$VPORT" "$NPORT"; do
        curl -s "http://127.0.0.1:$port/$file" | cmp -s - "$ROOT/$file" ||
            { log "port $port does not answer $file with its bytes"; exit 1; }
    done
done

# Runs wrk against a server whose processes are the remaining arguments and
# prints "<requests/s> <p99 in ms> <server CPU microseconds per request>".
# The CPU cost per request is the steadier figure on a busy machine.
measure() {
    local port="$1" path="$2" close="$3"
    shift 3
    local header=()
    [ "$close" = close ] && header=(-H "Connection: close")
    # Warm-up, then the measured run.
    taskset -c "$CLIENT_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d 1s "${header[@]}" \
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
        /Non-2xx or 3xx responses:/ { bad = $NF }
        END { printf "%.0f %.2f %.1f %d\n", rps, p99, (requests > 0 ? ticks * 1e6 / hz / requests : 0), bad }'
}

# Prints the system calls per answer of a server whose processes are the
# remaining arguments, counted by strace over a short wrk run (slowed down by
# the tracing, but the count per answer is what matters).
syscalls_per_answer() {
    local port="$1" path="$2" close="$3"
    shift 3
    local header=() tracers=() pid
    [ "$close" = close ] && header=(-H "Connection: close")
    for pid in "$@"; do
        strace -f -c -o "$WORK/strace.$pid" -p "$pid" 2>/dev/null &
        tracers+=($!)
    done
    sleep 1
    local requests
    requests="$(taskset -c "$CLIENT_CPUS" wrk -t 1 -c 8 -d 2s "${header[@]}" "http://127.0.0.1:$port$path" |
        awk '/ requests in / { print $1 }')"
    kill -INT "${tracers[@]}"
    wait "${tracers[@]}" 2>/dev/null || true
    local calls=0
    for pid in "$@"; do
        # A tracer that could not attach leaves no total: the figure is then marked.
        local total
        total="$(awk '$NF == "total" { print $4 }' "$WORK/strace.$pid" 2>/dev/null)"
        [ -n "$total" ] || { echo "n/a"; return; }
        calls=$((calls + total))
    done
    awk -v c="$calls" -v r="$requests" 'BEGIN { printf "%.1f", (r > 0 ? c / r : 0) }'
}

range() { sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { print low "-" high }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '\n%s, %s server threads/workers on CPUs %s, wrk -t%s -c%s on CPUs %s, %s x %s per case\n' \
    "$(date -u +%FT%TZ)" "$SERVER_THREADS" "$SERVER_CPUS" "$WRK_THREADS" "$CONNECTIONS" "$CLIENT_CPUS" "$ROUNDS" \
    "$DURATION"
printf '%-24s %5s %11s %8s %8s %11s %8s %8s %7s\n' "case" "round" "Velmora r/s" "p99 ms" "CPU us" "nginx r/s" \
    "p99 ms" "CPU us" "rate x"
SUMMARY=()
for spec in "1 KB keep-alive|/f1k.txt|keep" "1 KB Connection: close|/f1k.txt|close" \
            "100 KB keep-alive|/f100k.txt|keep" "100 KB Connection: close|/f100k.txt|close"; do
    IFS='|' read -r name path close <<<"$spec"
    rates=() costs=()
    for round in $(seq 1 "$ROUNDS"); do
        # Which server runs first alternates from round to round, so neither
        # always meets the machine as the other left it (caches, frequency).
        if [ $((round % 2)) -eq 1 ]; then
            read -r vrps vp99 vcpu vbad <<<"$(measure "$VPORT" "$path" "$close" "${VELMORA_PIDS[@]}")"
            read -r nrps np99 ncpu nbad <<<"$(measure "$NPORT" "$path" "$close" "${NGINX_PIDS[@]}")"
        else
            read -r nrps np99 ncpu nbad <<<"$(measure "$NPORT" "$path" "$close" "${NGINX_PIDS[@]}")"
            read -r vrps vp99 vcpu vbad <<<"$(measure "$VPORT" "$path" "$close" "${VELMORA_PIDS[@]}")"
        fi
        [ "$vbad" -eq 0 ] && [ "$nbad" -eq 0 ] || log "$name round $round: $vbad / $nbad answers not 2xx or 3xx"
        rate="$(awk -v a="$vrps" -v b="$nrps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
        rates+=("$rate")
        costs+=("$(awk -v a="$vcpu" -v b="$ncpu" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')")
        printf '%-24s %5s %11s %8s %8s %11s %8s %8s %7s\n' "$name" "$round" "$vrps" "$vp99" "$vcpu" "$nrps" "$np99" \
            "$ncpu" "$rate"
    done
    SUMMARY+=("$(printf '%-24s %8s %11s %8s  (rounds: %s)' "$name" "$(printf '%s\n' "${rates[@]}" | median)" \
        "$(printf '%s\n' "${rates[@]}" | range)" "$(printf '%s\n' "${costs[@]}" | median)" "${rates[*]}")")
done
printf '\n%-24s %8s %11s %8s\n' "case" "rate x" "range" "CPU x"
printf '%s\n' "${SUMMARY[@]}"
echo "rate x: median over the rounds of Velmora's requests/s over nginx's in the same round (range: lowest-highest);"
echo "CPU x: median of nginx's CPU per request over Velmora's (1 = as cheap)."

if [ "${SYSCALLS:-0}" = 1 ]; then
    install_packages strace
    printf '\n%-24s %14s %14s\n' "system calls per answer" "Velmora" "nginx"
    for spec in "1 KB keep-alive|/f1k.txt|keep" "1 KB Connection: close|/f1k.txt|close" \
                "100 KB keep-alive|/f100k.txt|keep" "100 KB Connection: close|/f100k.txt|close"; do
        IFS='|' read -r name path close <<<"$spec"
        printf '%-24s %14s %14s\n' "$name" "$(syscalls_per_answer "$VPORT" "$path" "$close" "${VELMORA_PIDS[@]}")" \
            "$(syscalls_per_answer "$NPORT" "$path" "$close" "${NGINX_PIDS[@]}")"
    done
fi
