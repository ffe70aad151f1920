#!/usr/bin/env bash
# A console break (SIGINT here) ends a watching watcher with its final steps only: exit status
# 130, the pid file removed and the workbook released, and no status, audit record or log line
# of an exit (the records of an earlier stopped run stay the last). A request to end the process (SIGTERM, the console's forced stop) is no break: it
# still ends the process at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile

# Started in the background by a shell without job control, the watcher inherits the interrupt
# signal ignored, and keeps ignoring it as other programs do; the stop flag still stops it.
start_watching
kill -INT "$watcher"
sleep 1
kill -0 "$watcher" 2>/dev/null || fail "an ignored break ended the watcher"
touch "$data/watcher.stop"
expect_exit 0

# Job control: a job started in the background keeps the interrupt signal.
set -m

start_watching
records="$(audit_count)"
kill -INT "$watcher"
expect_exit 130
expect_field state WATCHING
[ "$(field last_action | unstamped)" = "Start Successful" ] || fail "last action: $(field last_action)"
[ "$(field watcher_pid)" = "$watcher" ] || fail "status of another run: $(cat "$status_file")"
[ ! -e "$data/watcher.pid" ] || fail "the pid file was left"
[ "$(audit_count)" = "$records" ] || fail "a record was written: $(last_audit)"
lines_after_watch="$(messages | sed -n '/^INFO WATCHING/h; /^INFO WATCHING/!H; ${x;p}')"
grep -qE "STOPPED|ERROR|EXIT" <<<"$lines_after_watch" && fail "an exit was logged: $(messages)"
"$desk" excel-stats | grep -q '"live_references": 0' || fail "COM references left: $("$desk" excel-stats)"

start_watching
kill -TERM "$watcher"
expect_exit 143
echo ok
