#!/usr/bin/env bash
# A confirmation is recorded as sent only when it went out, and it goes out alone: the focus
# taken away just before the paste or just before Enter (no text or no Enter reaches Notepad, no
# SENT record, the retry rule), text waiting in Notepad's input line (refused, nothing sent),
# Notepad holding earlier sent lines (sent), a refused Enter after the paste (the paste taken
# back, so the next run's confirmation goes out alone), an elevated Notepad (refused).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/send_guards.bash"

# The focus lost in every attempt: the run's error is the last focus failure, after two
# retries.
expect_focus_failure() {
  expect_exit 1
  local msg
  msg="$(error_message)"
  echo "$msg" | grep -q "^Send focus not on target fg=" || fail "send message: $msg"
  expect_unsent "$msg"
  [ "$(messages | grep -c '^INFO SEND_RETRY | attempt=')" = 2 ] || fail "retries: $(messages)"
}

# The focus taken away between the click and the paste, in every attempt.
watch_fresh
quote_under_fault --call clipboard.set --effect steal_focus --times 100
expect_focus_failure
[ "$(notepad_events paste)" = 0 ] || fail "a paste reached Notepad: $("$desk" received notepad)"
[ "$(notepad_events enter)" = 0 ] || fail "an Enter reached Notepad"

# The focus taken away between the paste and Enter, in every attempt: each paste is taken
# back, no Enter reaches Notepad.
watch_fresh
quote_under_fault --call input.ctrl_v --effect steal_focus_after --times 100
expect_focus_failure
[ "$(notepad_events paste)" = 3 ] || fail "pastes: $("$desk" received notepad)"
[ "$(notepad_events enter)" = 0 ] || fail "an Enter reached Notepad"
[ "$(notepad_text)" = "" ] || fail "text left in Notepad: $(notepad_text)"
[ "$(messages | grep -c '^INFO SEND_UNDO | ')" = 3 ] || fail "take-backs: $(messages)"

# Once only: the retry sends the confirmation, once, and it is recorded.
watch_fresh
quote_under_fault --call input.ctrl_v --effect steal_focus_after
expect_exit 0
expect_field state SENT
[ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
[ "$(notepad_events enter)" = 1 ] || fail "enters: $("$desk" received notepad)"
[ "$(messages | grep -c '^INFO SEND_RETRY | attempt=1/2 | Send focus not on target')" = 1 ] \
  || fail "retry: $(messages)"
[ "$(grep -c . "$perf_file")" = 2 ] || fail "timing rows: $(cat "$perf_file")"

# An unsent confirmation waiting on Notepad's line: refused, nothing pasted, nothing sent.
watch_fresh
set_notepad_text '"25-10 48- ㅎㅈ"'
chat "25-10 47+"
expect_unsent "Send input box is not empty"
[ "$(notepad_text)" = "25-10 48- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
[ "$(notepad_events paste)" = 0 ] || fail "a paste reached Notepad"
[ "$(notepad_events enter)" = 0 ] || fail "an Enter reached Notepad"

# Earlier confirmations on lines of their own: the new one goes out on its own line.
watch_fresh
set_notepad_text '"25-10 48- ㅎㅈ\r\n"'
chat "25-10 47+"
expect_exit 0
expect_field state SENT
[ "$(notepad_text)" = "25-10 48- ㅎㅈ|25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"

# Enter refused after the paste: the run fails and the paste is taken back, so the next run's
# confirmation goes out alone.
watch_fresh
quote_under_fault --call input.enter
expect_exit 1
[ "$(field state)" = ERROR ] || fail "status: $(cat "$status_file")"
[ "$(notepad_text)" = "" ] || fail "text left in Notepad: $(notepad_text)"
messages | grep -qx 'INFO SEND_UNDO | the unsent text was taken out of the input box' \
  || fail "no take-back: $(messages)"
[ ! -e "$perf_file" ] || fail "a timing row for a failed send"
start_watching
chat "25-10 46+"
expect_exit 0
[ "$(notepad_text)" = "25-10 46- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
# An elevated Notepad would drop the input unseen: the watch refuses it at its start.
restart_desk
write_profile
"$desk" call desktop.set_process "{\"pid\": $(pid_of notepad.exe), \"integrity\": 12288}" >/dev/null
start_watcher
expect_error_exit "notepad.exe runs at a higher integrity level than Orvane (0x3000 above 0x2000): Windows drops input sent to it; run both at the same level"
echo ok
