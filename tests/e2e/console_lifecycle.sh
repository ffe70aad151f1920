#!/usr/bin/env bash
# The console's life: a second console on a taken port exits 3, printing no address and naming
# the variable that moves the port, without touching the records or the watch of the first; the
# first keeps serving; a stop ends it with 0 and exactly one SERVER
# "Started" and one "Stopped" record. A program whose HTTP server module is missing exits 1
# with the reason and writes nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

server_records() { grep -c "\"event\": \"SERVER\", \"event_detail\": \"$1\"" "$data/audit.jsonl" || true; }

start_console
first=$console
[ "$(server_records Started)" = 1 ] || fail "started records: $(cat "$data/audit.jsonl")"
grep -q "\"detail\": {\"host\": \"127.0.0.1\", \"port\": $port, \"engine_version\": \"0.3.9\"}" \
  "$data/audit.jsonl" || fail "started detail: $(cat "$data/audit.jsonl")"

# A watch that the first console owns: a live process named in the runtime status.
sleep 60 &
watcher=$!
printf '{\n  "state": "WATCHING",\n  "watcher_pid": %d\n}\n' "$watcher" >"$data/runtime_status.json"
status_before="$(cat "$data/runtime_status.json")"
audit_before="$(cat "$data/audit.jsonl")"

set +e
ORVANE_CONSOLE_PORT=$port "$build/orvane" --serve >"$dir/second.out" 2>"$dir/second.err"
second_status=$?
set -e
[ "$second_status" = 3 ] || fail "second console exited $second_status: $(cat "$dir/second.err")"
# No address line for a port the console did not get; the error names the variable that moves it.
[ ! -s "$dir/second.out" ] || fail "the second console printed: $(cat "$dir/second.out")"
grep -q "could not bind 127.0.0.1:$port: .*set ORVANE_CONSOLE_PORT to serve on another port" \
  "$dir/second.err" || fail "the bind error reads: $(cat "$dir/second.err")"
[ "$(cat "$data/audit.jsonl")" = "$audit_before" ] || fail "the second console wrote records"
[ "$(cat "$data/runtime_status.json")" = "$status_before" ] || fail "the second console wrote status"
[ ! -e "$data/watcher.stop" ] || fail "the second console asked the watcher to stop"
kill -0 "$watcher" || fail "the watch ended"

request GET /api/status
[ "$status" = 200 ] || fail "the first console stopped serving: $status"
grep -q '"state":"WATCHING"' "$dir/body" || fail "status body $(cat "$dir/body")"
kill "$watcher"; wait "$watcher" 2>/dev/null || true

stop_console
[ "$stopped_status" = 0 ] || fail "console exited $stopped_status: $(cat "$dir/console.err")"
[ "$(server_records Started)" = 1 ] || fail "started records after stop"
[ "$(server_records Stopped)" = 1 ] || fail "stopped records: $(cat "$data/audit.jsonl")"

# The program and its page assets without the server module beside them.
mkdir -p "$dir/bare"
cp "$build/orvane" "$dir/bare/"
cp -r "$build/app" "$dir/bare/app"
audit_before="$(cat "$data/audit.jsonl")"
set +e
ORVANE_CONSOLE_PORT=$port "$dir/bare/orvane" --serve >"$dir/bare.out" 2>"$dir/bare.err"
bare_status=$?
set -e
[ "$bare_status" = 1 ] || fail "without its module the console exited $bare_status"
grep -q "Cannot load the console's HTTP server: cannot load $dir/bare/orvane-http.so" \
  "$dir/bare.err" || fail "without its module: $(cat "$dir/bare.err")"
[ "$(cat "$data/audit.jsonl")" = "$audit_before" ] || fail "the console without its module wrote"
echo ok
