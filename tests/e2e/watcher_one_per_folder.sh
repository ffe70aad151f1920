#!/usr/bin/env bash
# One watcher per data folder, started by hand: a second `orvane --run-profile` beside a running
# one ends at once with status 1 and "Another watcher is running pid=<first>", before it writes
# the pid file or the status or touches the workbook or the chat, and the one quote is
# confirmed once. A data folder that cannot be written is told on standard error.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile

start_watching
first=$watcher
# Held still, the first watcher cannot rewrite the status while the second one runs. The
# comparison is made before it resumes: it may have been stopped half-way through a heartbeat.
kill -STOP "$first"
until [ "$(ps -o state= -p "$first")" = T ]; do sleep 0.01; done
cp "$status_file" "$dir/status.before"
expect_status 1 "$build/orvane" --run-profile
unchanged=no
cmp -s "$status_file" "$dir/status.before" && unchanged=yes
kill -CONT "$first"
[ "$(cat "$dir/err")" = "orvane: Another watcher is running pid=$first" ] || fail "second watcher: $(cat "$dir/err")"
[ ! -s "$dir/out" ] || fail "second watcher printed: $(cat "$dir/out")"
[ "$unchanged" = yes ] || fail "the second watcher wrote the status"
[ "$(cat "$data/watcher.pid")" = "$first" ] || fail "pid file: $(cat "$data/watcher.pid")"
[ "$(messages | grep -c '^INFO WATCHING |')" = 1 ] || fail "a second run logged: $(messages)"

chat "25-10 47+"
expect_exit 0
"$desk" received notepad >"$dir/notepad"
[ "$(grep -c '^event: enter' "$dir/notepad")" = 1 ] || fail "confirmations: $(cat "$dir/notepad")"
[ "$(grep -c 'Message Sent' "$audit_file")" = 1 ] || fail "sent records: $(cat "$audit_file")"

# Once the first has ended, the folder is free again.
start_watching
touch "$data/watcher.stop"
expect_exit 0

# A data folder that cannot be written: a file stands where its parent folder should be.
touch "$dir/not-a-folder"
LOCALAPPDATA="$dir/not-a-folder" expect_status 1 "$build/orvane" --run-profile
[ "$(cat "$dir/err")" = "orvane: cannot write the data folder $dir/not-a-folder/Orvane-dev: Not a directory" ] ||
  fail "unwritable folder: $(cat "$dir/err")"
echo ok
