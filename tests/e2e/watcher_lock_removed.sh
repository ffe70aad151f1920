#!/usr/bin/env bash
# One watcher per data folder, even when its lock file goes: watcher.lock removed, or replaced by
# another file, under a running `orvane --run-profile` is taken again by it at its next
# heartbeat, so a second watcher is still refused. A second watcher that takes the folder
# before that ends the first one, in ERROR with a message that says its lock file was removed,
# and leaves the second one's status alone. Either way the quote is confirmed once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile
lock="$data/watcher.lock"

# Waits until the lock file holds the pid and is locked.
relocked_by() {  # pid
  for _ in $(seq 100); do
    if [ -f "$lock" ] && [ "$(cat "$lock")" = "$1" ] &&
      grep -q ":$(stat -c %i "$lock") " /proc/locks; then
      return 0
    fi
    sleep 0.05
  done
  fail "watcher $1 did not take its lock again: $(ls -l "$data"; cat "$lock" 2>/dev/null)"
}
# A second watcher started by hand is refused, naming the first.
second_refused() {  # first-pid
  expect_status 1 "$build/orvane" --run-profile
  [ "$(cat "$dir/err")" = "orvane: Another watcher is running pid=$1" ] ||
    fail "second watcher: $(cat "$dir/err")"
}

start_watching
first=$watcher
rm "$lock"
relocked_by "$first"
second_refused "$first"

echo "not a lock" >"$dir/other"
mv "$dir/other" "$lock"
relocked_by "$first"
second_refused "$first"

# Removed while the first watcher is held still: the second one takes the folder, and the first
# one ends at its next heartbeat. It is held between two of its status writes, so that the
# second one is not kept waiting for it.
hold_between_status_writes "$first"
rm "$lock"
"$build/orvane" --run-profile >"$dir/second.out" 2>&1 &
second=$!
relocked_by "$second"
kill -CONT "$first"
set +e; wait "$first"; first_status=$?; set -e
[ "$first_status" = 1 ] || fail "the first watcher exited $first_status"
message="The watcher lock file $lock was removed while this watcher ran, and another watcher took the data folder (pid=$second)"
messages | grep -qxF "ERROR ERROR | unexpected: $message" || fail "first watcher's log: $(messages | tail -5)"
grep -qF "Error: $message" "$audit_file" || fail "no audit record of the first watcher's end: $(cat "$audit_file")"
# The status is the second watcher's, not the first one's ERROR.
for _ in $(seq 100); do
  [ "$(field watcher_pid)" = "$second" ] && [ "$(field state)" = WATCHING ] && break
  sleep 0.05
done
expect_field watcher_pid "$second"
expect_field state WATCHING

watcher=$second
chat "25-10 47+"
expect_exit 0
"$desk" received notepad >"$dir/notepad"
[ "$(grep -c '^event: enter' "$dir/notepad")" = 1 ] || fail "confirmations: $(cat "$dir/notepad")"
[ "$(grep -c 'Message Sent' "$audit_file")" = 1 ] || fail "sent records: $(cat "$audit_file")"
echo ok
