# Sourced by the end-to-end scripts of the web console, after simdesk_daemon.bash: runs
# `orvane --serve` with a private data folder on a free port and talks to it with curl.
# Defines start_console, stop_console, request, post, start_watch, open_connections and the
# variables port, data, token, base.
export LOCALAPPDATA="$dir/local"
export HOME="$dir/home"
unset VELMO_DEPLOY_MODE VELMO_ADMIN_URL VELMO_SIGNING_PUBLIC_KEY VELMO_SIGNING_PRIVATE_KEY
data="$LOCALAPPDATA/Orvane-dev"
console_pids=()

# Starts a console on a free port (tries a few random ones): sets port, base, token and
# console (its pid); its output goes to $dir/NAME.out (or the file OUT) and $dir/NAME.err
# (NAME: console unless given). The command in the array console_launcher, when set, runs it
# (prlimit with its options, say), and must become the console's process.
console_launcher=()
start_console() {
  local attempt name="${1:-console}"
  local out="${2:-$dir/$name.out}"
  for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    ORVANE_CONSOLE_PORT=$port "${console_launcher[@]}" "$build/orvane" --serve >"$out" \
      2>"$dir/$name.err" &
    console=$!
    base="http://127.0.0.1:$port"
    for _ in $(seq 200); do
      if curl -s -o /dev/null "$base/api/status" 2>/dev/null; then
        console_pids+=("$console")
        token="$(cat "$data/web_token.txt")"
        return 0
      fi
      kill -0 "$console" 2>/dev/null || break
      sleep 0.05
    done
    wait "$console" 2>/dev/null || true
  done
  fail "no console started: $(cat "$dir/$name.err")"
}

# Ends the console with SIGTERM and waits for it; sets stopped_status to its exit status.
stop_console() {
  kill -TERM "$console"
  set +e; wait "$console"; stopped_status=$?; set -e
}

trap 'for p in "${console_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done;
      kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true; rm -rf "$dir"' EXIT

# request METHOD PATH [curl options...]: sets status, and leaves the body in $dir/body and the
# headers in $dir/headers. HEAD is asked as curl's HEAD (no body awaited).
request() {
  local method="$1" path="$2"; shift 2
  local how=(-X "$method")
  [ "$method" = HEAD ] && how=(-I)
  status="$(curl -s --path-as-is "${how[@]}" -o "$dir/body" -D "$dir/headers" \
            -w '%{http_code}' "$@" "$base$path")"
}

# header NAME: the value of an answer header (empty when absent).
header() {
  { grep -i "^$1:" "$dir/headers" || true; } | head -n1 | sed -e 's/^[^:]*: *//' -e 's/\r$//'
}

# post PATH [JSON]: a POST with the console token, and the JSON text as its body when given.
post() {
  local body=()
  [ $# -ge 2 ] && body=(-H 'Content-Type: application/json' --data-binary "$2")
  request POST "$1" -H "x-velmo-token: $token" "${body[@]}"
}

# start_watch: starts the watcher through the console and waits until it watches; sets watcher
# (its pid). Needs lib/watcher.bash (field, expect_field).
start_watch() {
  post /api/start
  [ "$status" = 200 ] || fail "start: $status $(cat "$dir/body")"
  watcher="$(jq -r .message "$dir/body" | sed 's/^started pid=//')"
  for _ in $(seq 400); do [ "$(field state)" = WATCHING ] && break; sleep 0.05; done
  expect_field state WATCHING
}

# open_connections N [TEXT]: opens N connections to the console and writes TEXT (as it is) on
# each; sets connections to their descriptors, left open.
open_connections() {
  local fd
  connections=()
  for _ in $(seq "$1"); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    connections+=("$fd")
    [ -z "${2:-}" ] || printf '%s' "$2" >&"$fd"
  done
}
