#!/usr/bin/env bash
# A console killed under its watch: the watcher ends with it (its parent-death signal), leaving
# the status at WATCHING with its dead process id. The next console finds an active state whose
# watcher does not hold the watcher lock and records its end as the supervision does: ERROR
# "Watcher ended unexpectedly" and one STATUS audit record; its status never shows WATCHING.
# A console that finds its watch still running (a watcher started by hand holds the lock) leaves
# it alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
write_profile

start_console
start_watch
kill -9 "$console"
wait "$console" 2>/dev/null || true
for _ in $(seq 200); do [ -e "/proc/$watcher" ] || break; sleep 0.05; done
[ ! -e "/proc/$watcher" ] || fail "the watcher outlived its console"
expect_field state WATCHING  # nobody was left to record the end
records="$(audit_count)"

start_console again
request GET /api/status
[ "$(jq -r .state "$dir/body")" = ERROR ] || fail "new console's status: $(cat "$dir/body")"
[ "$(jq -r .watcher_pid "$dir/body")" = "$watcher" ] || fail "status pid: $(cat "$dir/body")"
[ "$(jq -r .last_action "$dir/body" | unstamped)" = "Error: Watcher ended unexpectedly" ] ||
  fail "last action: $(cat "$dir/body")"
# One STATUS record of the end, besides the new console's SERVER record.
[ "$(grep -c '"event": "STATUS", "event_detail": "([0-9:]*) Error: Watcher ended unexpectedly"' "$audit_file")" = 1 ] ||
  fail "end records: $(cat "$audit_file")"
[ "$(audit_count)" = $((records + 2)) ] || fail "records: $(tail -n 3 "$audit_file")"
stop_console

# A watch that still runs, started by hand: the next console leaves it as it is.
start_watching
start_console third
request GET /api/status
[ "$(jq -r .state "$dir/body")" = WATCHING ] || fail "a running watch was recorded as ended: $(cat "$dir/body")"
[ "$(jq -r .watcher_pid "$dir/body")" = "$watcher" ] || fail "status pid: $(cat "$dir/body")"
post /api/stop
[ "$status" = 200 ] || fail "stop: $status $(cat "$dir/body")"
expect_exit 0
echo ok
