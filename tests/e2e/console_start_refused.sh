#!/usr/bin/env bash
# A start whose watcher cannot claim the data folder (its lock file cannot be opened: a folder
# stands in its place), with the real `orvane --serve` and `orvane --run-profile`: the watcher
# says why and ends, and the console's answer and status carry the same reason, not a bare
# "Watcher failed to start". Once the folder is mended, the next start goes through.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
write_profile
mkdir "$data/watcher.lock"

start_console
post /api/start
why="cannot write the data folder $data: Is a directory"
[ "$status" = 400 ] || fail "start: $status $(cat "$dir/body") err: $(cat "$dir/console.err") $(ls -la "$data")"
[ "$(jq -r .detail "$dir/body")" = "Watcher failed to start: $why" ] || fail "answer: $(cat "$dir/body")"
grep -qxF "orvane: $why" "$dir/console.err" || fail "the watcher's own words: $(cat "$dir/console.err")"
expect_field state ERROR
[ "$(field last_action | unstamped)" = "Error: watcher exited during startup: $why" ] ||
  fail "status: $(cat "$status_file")"
[ "$(last_audit | jq -r .event_detail | unstamped)" = "Error: watcher exited during startup: $why" ] ||
  fail "record: $(last_audit)"

rmdir "$data/watcher.lock"
post /api/start
[ "$status" = 200 ] || fail "start after the mend: $status $(cat "$dir/body")"
post /api/stop
[ "$status" = 200 ] || fail "stop: $status $(cat "$dir/body")"
echo ok
