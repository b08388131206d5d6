# Quiet steps for scripts/run and scripts/test (sourced, not run).
#
#   step NAME "Label" command args...
#   step --summary REGEX NAME "Label" command args...
#
# prints "Label ... done in 12.3 s" on one line. The command's output goes to
# $STEP_LOG_DIR/NAME.log; when the command fails, that log is printed in full
# (compiler errors, failing test output) and step returns the command's status.
# --summary appends the last log line matching REGEX to the "done" line.
# VERBOSE=1 lets the output through as it comes instead.

STEP_LOG_DIR="${STEP_LOG_DIR:-/tmp}"

step_verbose() { [ -n "${VERBOSE:-}" ] && [ "${VERBOSE}" != 0 ]; }

# Time since $1 (microseconds since the epoch), e.g. "0.4 s" or "3 min 12 s".
step_duration() {
    local tenths=$(((${EPOCHREALTIME/./} - $1) / 100000))
    if [ "$tenths" -lt 600 ]; then
        echo "$((tenths / 10)).$((tenths % 10)) s"
    else
        echo "$((tenths / 600)) min $((tenths / 10 % 60)) s"
    fi
}

step() {
    local summary=""
    if [ "$1" = --summary ]; then
        summary="$2"
        shift 2
    fi
    local name="$1" label="$2"
    shift 2
    local log="$STEP_LOG_DIR/$name.log"
    local started="${EPOCHREALTIME/./}" status=0

    if step_verbose; then
        echo "== $label"
        "$@" || status=$?
        printf '== %s: ' "$label"
    else
        mkdir -p "$STEP_LOG_DIR"
        printf '%s ... ' "$label"
        "$@" >"$log" 2>&1 || status=$?
    fi

    local took
    took="$(step_duration "$started")"
    if [ "$status" -eq 0 ]; then
        local detail=""
        if [ -n "$summary" ] && ! step_verbose; then
            detail="$(grep -E "$summary" "$log" | tail -1 || true)"
        fi
        echo "done in $took${detail:+ ($detail)}"
        return 0
    fi
    echo "FAILED after $took (status $status)"
    if ! step_verbose; then
        cat "$log"
        echo "== $label failed; the output above is also in $log"
    fi
    return "$status"
}
