#!/usr/bin/env bash
# What the watcher control never does across real processes: a watcher outlives the process
# that started it (SIGKILL of that process ends the watcher at once); a pid planted in
# the status file that belongs to an unrelated process is never signalled nor waited for, and
# blocks no start; a stale status (a dead pid) does not block a start but is cleared first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/control.bash"

write_profile
plant() {  # state pid: a status of another run, with a quote and P&L of its own
  printf '{\n  "state": "%s",\n  "watcher_pid": %s,\n  "last_quote": "25-10 47-",\n  "last_pnl": 5.0\n}\n' \
    "$1" "$2" >"$status_file"
}

# A stale status: its pid is dead. It is cleared (the old quote and P&L are not carried over
# into the new run) and the start goes on.
true & dead=$!
wait "$dead" || true
plant WATCHING "$dead"
start_driver
ask start
[[ "$reply" =~ ^"ok started pid="([0-9]+)$ ]] || fail "start over a stale status: $reply"
pid=${BASH_REMATCH[1]}
wait_state WATCHING
expect_field last_quote null
expect_field last_pnl null
last_audit | jq -e '.detail.last_quote == "" and .detail.last_output == null' >/dev/null \
  || fail "started record: $(last_audit)"

# SIGKILL of the controlling process ends its watcher at once (a watcher left alive would watch
# on for ever; the wait is long for a loaded machine).
kill -9 "$driver"
wait "$driver" 2>/dev/null || true
wait_gone "$pid" 30

# A planted pid of an unrelated live process, which is no watcher of this folder: a stop never
# signals it (nor waits for it), and a start goes on, the stale status cleared first.
# (The stop's soft wait is far longer than its answer may take on a loaded machine: a stop
# that waited for the process would answer only after it.)
sleep 600 & unrelated=$!
plant WATCHING "$unrelated"
start_driver
ask "stop 120" 60
[ "$reply" = "ok stopped" ] || fail "stop: $reply"
expect_field state STOPPED
plant WATCHING "$unrelated"
ask start
[[ "$reply" =~ ^"ok started pid="([0-9]+)$ ]] || fail "start beside an unrelated pid: $reply"
pid=${BASH_REMATCH[1]}
wait_state WATCHING
expect_field last_quote null
ask "stop"
[ "$reply" = "ok stopped" ] || fail "stop of the watcher: $reply"
wait_gone "$pid" 30
kill -0 "$unrelated" || fail "the unrelated process was signalled"
kill "$unrelated"
echo ok
