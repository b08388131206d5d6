# Port checks for scripts/db and scripts/run (sourced, not run). They read
# /proc, since install-deps brings no socket tool such as ss, and see sockets
# on every address, which also keep a loopback bind from succeeding.

# Whether some socket of this machine listens on TCP `port`. Connections in
# other states (TIME_WAIT after a server stopped) do not keep a server from
# binding the port again, so they do not count.
tcp_port_listening() {
    ports_find "$1" '0A' /proc/net/tcp /proc/net/tcp6
}

# Whether some UDP socket of this machine is bound to `port`.
udp_port_bound() {
    ports_find "$1" '' /proc/net/udp /proc/net/udp6
}

# ports_find PORT STATE FILE...: a /proc/net table row with that local port
# (and that state, when STATE is not empty).
ports_find() {
    local hex state="$2" files=()
    hex="$(printf '%04X' "$1")"
    shift 2
    for f in "$@"; do
        [ -r "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 1
    awk -v port="$hex" -v state="$state" 'FNR > 1 {
            split($2, address, ":")
            if (address[2] == port && (state == "" || $4 == state)) found = 1
        }
        END { exit !found }' "${files[@]}"
}

# A random port below Linux's ephemeral range (32768 and up), so that outgoing
# connections do not take it away between two starts, that passes the check
# named in $1 (tcp_port_listening, or a function of the caller's own).
pick_free_port() {
    local taken="$1" port
    for _ in $(seq 1 100); do
        port=$((20000 + RANDOM % 12768))
        if ! "$taken" "$port"; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port found" >&2
    return 1
}
