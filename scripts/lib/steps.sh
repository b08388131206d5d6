# Quiet steps for scripts/run and scripts/test (sourced, not run).
#
#   step NAME "Label" command args...
#   step --summary REGEX NAME "Label" command args...
#   step --progress NAME "Label" command args...
#
# prints "Label ... done in 12.3 s" on one line. The command's output goes to
# $STEP_LOG_DIR/NAME.log; when the command fails, that log is printed in full
# (compiler errors, failing test output) and step returns the command's status.
# --summary appends the last log line matching REGEX to the "done" line.
# --progress shows, on a terminal, the percentage that make or ninja last
# printed on the same line while the command runs ("Label ... 42%").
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

# The build's progress as a percentage from the tail of LOG: make's "[ 42%]",
# or ninja's "[21/50]"; empty before the first such line.
step_percent() {
    local line
    line="$(tail -c 8192 "$1" 2>/dev/null | grep -aoE '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' | tail -1)" || true
    if [[ "$line" =~ ([0-9]+)% ]]; then
        echo "${BASH_REMATCH[1]}"
    elif [[ "$line" =~ ([0-9]+)/([0-9]+) ]] && [ "${BASH_REMATCH[2]}" -gt 0 ]; then
        echo "$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))"
    fi
}

# Runs the command with its output in LOG and, while it runs, rewrites the
# step's line with the percentage done. Returns the command's status.
step_with_progress() {
    local log="$1" label="$2"
    shift 2
    "$@" >"$log" 2>&1 &
    local pid=$! shown="" percent
    # A background command ignores Ctrl-C: stop it with the script.
    trap 'kill "$pid" 2>/dev/null; echo; exit 130' INT TERM
    while kill -0 "$pid" 2>/dev/null; do
        percent="$(step_percent "$log")"
        if [ -n "$percent" ] && [ "$percent" != "$shown" ]; then
            printf '\r%s ... %s%%' "$label" "$percent"
            shown="$percent"
        fi
        sleep 0.5
    done
    trap - INT TERM
    [ -z "$shown" ] || printf '\r\033[K%s ... ' "$label"
    wait "$pid"
}

step() {
    local summary="" progress=""
    while true; do
        case "$1" in
            --summary) summary="$2"; shift 2 ;;
            --progress) progress=1; shift ;;
            *) break ;;
        esac
    done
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
        if [ -n "$progress" ] && [ -t 1 ]; then
            step_with_progress "$log" "$label" "$@" || status=$?
        else
            "$@" >"$log" 2>&1 || status=$?
        fi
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
