#!/usr/bin/env bash
# Benchmark of the result routes of VelmoraHttp over sockets: installs its
# peers (wrk, nginx-light) when missing, builds the benchmark and the server in
# Release, starts a private MariaDB of its own, runs bench_ResultRoutes and
# stops the database whatever happened. Without a VelmoraHttp program in the
# build only the in-process figures are measured.
#
#   bench/result_routes.sh                       # BUILD_DIR, JOBS and the program's settings may be set
#   LOOP_REQUESTS=1000 WRK_SECONDS=10 bench/result_routes.sh
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$REPO/build/bench-release}"
JOBS="${JOBS:-$(nproc)}"

source "$REPO/bench/common.sh"
"$REPO/scripts/install-deps"
install_peers

cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
targets=(bench_ResultRoutes)
[ -f "$REPO/src/http/main.cpp" ] && targets+=(VelmoraHttp)
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

export VELMORA_DB_DIR="$BUILD_DIR/db"
trap '"$REPO/scripts/db" stop >/dev/null 2>&1 || true' EXIT
"$REPO/scripts/db" stop >/dev/null 2>&1 || true
eval "$("$REPO/scripts/db" start)"

server=()
[ -x "$BUILD_DIR/VelmoraHttp" ] && server=("$BUILD_DIR/VelmoraHttp")
"$BUILD_DIR/bench/bench_ResultRoutes" "${server[@]}"
