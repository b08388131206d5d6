# Shared pieces of the load scripts under bench/ (sourced, not run).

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

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Writes VelmoraHttp's config.toml to $1: listening on 127.0.0.1:$2 with $3
# threads, document root $4, the private database of scripts/db (its
# VELMORA_TEST_DB_* settings) with schema $5, console logging of warnings.
write_http_config() {
    cat >"$1" <<TOML
log.target = "console"
log.level = "warning"
app.server.host = "127.0.0.1"
app.server.port = $2
app.server.threads = $3
app.server.doc.root = "$4"
[database]
host = "127.0.0.1"
port = $VELMORA_TEST_DB_PORT
user = "$VELMORA_TEST_DB_USER"
password = "$VELMORA_TEST_DB_PASSWORD"
schema = "$5"
TOML
}
