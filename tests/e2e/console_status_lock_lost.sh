#!/usr/bin/env bash
# The status's lock file replaced by a folder under a running watch: the watcher cannot write its
# status any more and ends, and nor can the console record that end. The console's status never
# shows the WATCHING of a process that has ended: it shows the end's ERROR and why it is not
# recorded yet. Once the lock file can be made again, the next status read writes the record,
# with its audit record.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
write_profile
status_lock="$data/runtime_status.json.lock"

start_console
start_watch
records="$(audit_count)"

rm -f "$status_lock"
mkdir "$status_lock"
for _ in $(seq 400); do [ -e "/proc/$watcher" ] || break; sleep 0.05; done
[ ! -e "/proc/$watcher" ] || fail "the watcher ran on without its status"
expect_field state WATCHING  # nobody could write since
ended="Error: Watcher ended unexpectedly (exit status 1)"
request GET /api/status
[ "$status" = 200 ] || fail "status: $status $(cat "$dir/body")"
[ "$(jq -r .state "$dir/body")" = ERROR ] || fail "status while late: $(cat "$dir/body")"
jq -r .last_action "$dir/body" | unstamped |
  grep -qxF "$ended (not yet recorded: [Errno 21] Is a directory: '$status_lock')" ||
  fail "last action while late: $(cat "$dir/body")"

rmdir "$status_lock"
request GET /api/status
[ "$(jq -r .state "$dir/body")" = ERROR ] || fail "status once written: $(cat "$dir/body")"
[ "$(jq -r .last_action "$dir/body" | unstamped)" = "$ended" ] ||
  fail "last action once written: $(cat "$dir/body")"
expect_field state ERROR
expect_field watcher_pid "$watcher"
[ "$(audit_count)" = $((records + 1)) ] || fail "records: $(tail -n 3 "$audit_file")"
grep -qF "\"event_detail\": \"$(field last_action)\"" "$audit_file" ||
  fail "no record of the end: $(tail -n 2 "$audit_file")"
stop_console
echo ok
