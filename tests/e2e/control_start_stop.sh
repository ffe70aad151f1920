#!/usr/bin/env bash
# The watcher control across real processes: a start runs the real watcher up to WATCHING and a
# second start is refused without touching the status file; a soft stop goes through STOPPING
# to STOPPED; a watcher that ignores both the stop flag and SIGTERM is terminated after the
# soft wait, then killed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/control.bash"

write_profile
start_driver
ask preflight
[ "$reply" = "ok ok" ] || fail "preflight: $reply"
ask start
[[ "$reply" =~ ^"ok started pid="([0-9]+)$ ]] || fail "start: $reply"
pid=${BASH_REMATCH[1]}
wait_state WATCHING
[ "$(field watcher_pid)" = "$pid" ] || fail "watcher pid $(field watcher_pid), not $pid"

# A second start, with the watcher held still so that it cannot rewrite the status meanwhile.
# The comparison is made before the watcher resumes: it may have been stopped half-way through
# its own heartbeat write, which it finishes as soon as it runs again.
kill -STOP "$pid"
until [ "$(ps -o state= -p "$pid")" = T ]; do sleep 0.01; done
cp "$status_file" "$dir/status.before"
ask start
unchanged=no
cmp -s "$status_file" "$dir/status.before" && unchanged=yes
kill -CONT "$pid"
[ "$reply" = "failed Watcher already running pid=$pid" ] || fail "second start: $reply"
[ "$unchanged" = yes ] || fail "the refused start changed the status"
[ "$(audit_count)" = 1 ] || fail "audit records: $(cat "$audit_file")"

# A soft stop: STOPPING and the flag while the watcher is held (between two of its status
# writes), then its own stop.
hold_between_status_writes "$pid"
ask_later "stop"
for _ in $(seq 200); do [ -e "$data/watcher.stop" ] && break; sleep 0.05; done
expect_field state STOPPING
kill -CONT "$pid"
reply_of
[ "$reply" = "ok stopped" ] || fail "stop: $reply"
wait_gone "$pid" 1
expect_field state STOPPED
expect_field watcher_pid null
messages | grep -qx 'INFO STOPPED' || fail "the watcher did not stop on the flag: $(messages | tail -3)"
[ "$(last_audit | jq -r '.event_detail' | unstamped)" = Stopped ] || fail "stop record: $(last_audit)"
[ "$(last_audit | jq -r '.watcher_pid')" = "$pid" ] || fail "stop record pid: $(last_audit)"

# A watcher that ignores the flag and SIGTERM: terminated after the soft wait, then killed.
cat >"$dir/stubborn.sh" <<'SCRIPT'
#!/bin/sh
trap '' TERM
while :; do sleep 0.05; done
SCRIPT
chmod +x "$dir/stubborn.sh"
ask "start $dir/stubborn.sh"
[[ "$reply" =~ ^"ok started pid="([0-9]+)$ ]] || fail "stand-in start: $reply"
stubborn=${BASH_REMATCH[1]}
began=$(date +%s.%N)
ask "stop 1"
ended=$(date +%s.%N)
[ "$reply" = "ok stopped" ] || fail "forced stop: $reply"
wait_gone "$stubborn" 1
awk -v a="$began" -v b="$ended" 'BEGIN { exit !(b - a >= 3.9) }' \
  || fail "the stand-in ended before the soft wait and the terminate wait: $began .. $ended"
expect_field state STOPPED
echo ok
