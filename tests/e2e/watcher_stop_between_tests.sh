#!/usr/bin/env bash
# A stop asked for while a poll reads the chat (after its first stop test): the poll publishes
# STOPPED before touching the lines it read, writes no STOPPED line and leaves the flag.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile
start_watching
# In one step: the chat pane will answer its next length request 20 s late (time enough for
# this script to see it and ask for the stop on a machine whose every core is busy), and a
# quote waits to be read.
"$desk" call batch '{"steps": [
  {"method": "fault.add", "args": {"call": "message.get_text_length", "effect": "busy",
                                   "params": {"seconds": 20}}},
  {"method": "chat.append", "args": {"room": "Bond Desk", "sender": "박과장", "time": "09:20:00",
                                     "text": "25-10 47+"}}]}' >/dev/null
# The stop is asked for once the poll waits on the late answer (the fault is used up).
faults=1
for _ in $(seq 200); do
  faults="$("$desk" fault list | jq length)"
  [ "$faults" = 0 ] && break
  sleep 0.02
done
[ "$faults" = 0 ] || fail "the watcher did not read the chat pane"
touch "$data/watcher.stop"
expect_exit 0 60
expect_field state STOPPED
[ "$(field last_action | unstamped)" = "Stopped" ] || fail "stop action"
messages | grep -qE "STOPPED|LINE|QUOTE_FOUND" && fail "the poll went on: $(messages)"
[ -e "$data/watcher.stop" ] || fail "the stop flag was removed"
echo ok
