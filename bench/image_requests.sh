#!/usr/bin/env bash
# Requests per second for a 1 MB track preview served by VelmoraHttp over
# loopback, against nginx serving the same bytes, side by side in one run:
#
#   first  every request names a preview that is not cached yet, so the web
#          server copies it from the game's content into the cache and serves
#          the copy (nginx serves as many distinct names, hard links of the same
#          bytes); the client is bench/ImageClient.cpp, since wrk cannot stop
#          after a fixed list of targets;
#   cached every request names one preview already in the cache; wrk.
#
# Both servers get the same CPUs and threads/workers; the clients run on other
# CPUs. Beside the rates it prints the servers' CPU time per request, the
# steadier figure on a busy machine. Installs nginx-light and wrk when missing,
# builds VelmoraHttp and the client in Release (build/release) and starts a
# private MariaDB.
#
#   bench/image_requests.sh
#
# Settings (environment): IMAGES (first requests per round, 1000), ROUNDS (3),
# CONNECTIONS (16), DURATION (10s, the cached runs), SERVER_THREADS (2),
# WRK_THREADS (2), SERVER_CPUS / CLIENT_CPUS (taskset lists, "0,1" / "2,3").
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/release}"
IMAGES="${IMAGES:-1000}"
ROUNDS="${ROUNDS:-3}"
CONNECTIONS="${CONNECTIONS:-16}"
DURATION="${DURATION:-10s}"
SERVER_THREADS="${SERVER_THREADS:-2}"
WRK_THREADS="${WRK_THREADS:-2}"
SERVER_CPUS="${SERVER_CPUS:-0,1}"
CLIENT_CPUS="${CLIENT_CPUS:-2,3}"
IMAGE_BYTES=$((1024 * 1024))
CLIENT="$BUILD_DIR/bench/bench_ImageClient"

source "$REPO/bench/common.sh"

# One layout per image: ids 1..IMAGES, track bench_<id>, layout "gp".
add_layouts() {
    local id values=""
    for id in $(seq 1 "$IMAGES"); do
        values+="${values:+,}($id,'bench_$id','gp')"
    done
    bench_sql "$BENCH_SCHEMA" -e "INSERT INTO track_config (track_config_id, track_name, config_name) VALUES $values"
}

# The game's outlines and nginx's files: hard links of one 1 MB file.
prepare_files() {
    head -c "$IMAGE_BYTES" /dev/urandom >"$WORK/outline.png"
    mkdir -p "$WORK/html" "$WORK/nginx/images"
    local id
    for id in $(seq 1 "$IMAGES"); do
        mkdir -p "$WORK/server/content/tracks/bench_$id/ui/gp"
        ln "$WORK/outline.png" "$WORK/server/content/tracks/bench_$id/ui/gp/outline.png"
        ln "$WORK/outline.png" "$WORK/nginx/images/preview_$id.png"
    done
    chmod -R a+rX "$WORK"
}

# Every image id once, prefix<id>suffix, over CONNECTIONS connections; prints
# "<requests/s> <server CPU us per request>" for the server's processes (the
# remaining arguments).
first_requests() {
    local port="$1" prefix="$2" suffix="$3" before after rate
    shift 3
    before="$(cpu_ticks "$@")"
    rate="$(taskset -c "$CLIENT_CPUS" "$CLIENT" 127.0.0.1 "$port" "$prefix" "$suffix" "$IMAGES" "$CONNECTIONS")"
    after="$(cpu_ticks "$@")"
    echo "$rate $(cpu_us_per_request $((after - before)) "$IMAGES")"
}

# wrk on one target for DURATION after a warm-up; prints "<requests/s> <server
# CPU us per request>", failing on any answer but 2xx.
cached_requests() {
    local url="$1" before after report
    shift
    taskset -c "$CLIENT_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d 2s "$url" >/dev/null
    before="$(cpu_ticks "$@")"
    report="$(taskset -c "$CLIENT_CPUS" wrk -t "$WRK_THREADS" -c "$CONNECTIONS" -d "$DURATION" "$url")"
    after="$(cpu_ticks "$@")"
    if grep -q "Non-2xx" <<<"$report"; then
        log "failed answers from $url:"; echo "$report" >&2; return 1
    fi
    local rate requests
    rate="$(awk '/^Requests\/sec:/ { printf "%.1f", $2 }' <<<"$report")"
    requests="$(awk '/ requests in / { print $1 }' <<<"$report")"
    echo "$rate $(cpu_us_per_request $((after - before)) "$requests")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

row() {
    local name="$1" vrate="$2" vcpu="$3" nrate="$4" ncpu="$5"
    printf '| %-28s | %11.0f | %9s | %9.0f | %9s | %6s | %6s |\n' "$name" "$vrate" "$vcpu" "$nrate" "$ncpu" \
        "$(ratio "$vrate" "$nrate")" "$(ratio "$ncpu" "$vcpu")"
}

build_release VelmoraHttp bench_ImageClient
start_work_and_database velmora_bench_images
add_layouts
prepare_files
VPORT="$(free_port)"
NPORT="$(free_port)"
start_velmora "$VPORT" "$WORK/html" "http://127.0.0.1:$VPORT/" "game.path = \"$WORK/server\"" \
    "app.server.cache.path = \"$WORK/cache\""
start_nginx "$NPORT" "$WORK/nginx" "http://127.0.0.1:$NPORT/images/preview_1.png"

vfirst=() vfirst_cpu=() nfirst=() nfirst_cpu=()
for round in $(seq 1 "$ROUNDS"); do
    rm -rf "$WORK/cache"
    read -r rate cpu <<<"$(first_requests "$VPORT" /images/ac/track/ /preview "${VELMORA_PIDS[@]}")"
    vfirst+=("$rate") vfirst_cpu+=("$cpu")
    copies="$(find "$WORK/cache/tracks" -name 'preview_*.png' | wc -l)"
    [ "$copies" -eq "$IMAGES" ] || { log "round $round: $copies of $IMAGES previews cached"; exit 1; }
    read -r rate cpu <<<"$(first_requests "$NPORT" /images/preview_ .png "${NGINX_PIDS[@]}")"
    nfirst+=("$rate") nfirst_cpu+=("$cpu")
done
read -r vcached vcached_cpu <<<"$(cached_requests "http://127.0.0.1:$VPORT/images/ac/track/1/preview" \
    "${VELMORA_PIDS[@]}")"
read -r ncached ncached_cpu <<<"$(cached_requests "http://127.0.0.1:$NPORT/images/preview_1.png" "${NGINX_PIDS[@]}")"

printf '\n%s, 1 MB track preview, %s server threads/workers on CPUs %s, %s connections from CPUs %s\n' \
    "$(date -u +%FT%TZ)" "$SERVER_THREADS" "$SERVER_CPUS" "$CONNECTIONS" "$CLIENT_CPUS"
echo "first: $IMAGES distinct images per round, median of $ROUNDS rounds" \
    "(VelmoraHttp r/s ${vfirst[*]}; nginx r/s ${nfirst[*]}); cached: wrk -t$WRK_THREADS, $DURATION"
printf '| %-28s | %11s | %9s | %9s | %9s | %6s | %6s |\n' "case" "Velmora r/s" "CPU us/r" "nginx r/s" "CPU us/r" \
    "rate x" "CPU x"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------------" "-------------" "-----------" "-----------" \
    "-----------" "--------" "--------"
row "first request (copy + serve)" "$(printf '%s\n' "${vfirst[@]}" | median)" \
    "$(printf '%s\n' "${vfirst_cpu[@]}" | median)" "$(printf '%s\n' "${nfirst[@]}" | median)" \
    "$(printf '%s\n' "${nfirst_cpu[@]}" | median)"
row "cached" "$vcached" "$vcached_cpu" "$ncached" "$ncached_cpu"
echo "rate x: VelmoraHttp's requests/s over nginx's; CPU x: nginx's CPU per request over VelmoraHttp's (1 = as cheap)."
