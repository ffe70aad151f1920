#!/usr/bin/env bash
# A send is recorded exactly when its Enter went out, and a box that cannot be read never gets a
# second copy: the focus taken away at the Enter keystroke itself (the run fails with no SENT
# record, the paste taken back, so the next run's confirmation goes out alone); the focus taken
# away just after the Enter (Notepad's box shows the text sent: recorded as sent); the paste
# sent to another program by a focus change at Ctrl+V (retried, sent once); an Enter that Notepad
# takes from its queue late (recorded as sent, one line); an edit that answers WM_GETTEXTLENGTH
# with 0 (believed empty, retried once on its word, then no Enter onto what it may hold); a box
# without a window of its own whose UI Automation read fails, the focus lost after the paste (no
# retry: one copy in the box, no Enter, no record of a send) or just after the Enter (the run
# fails, telling the trader the confirmation may have been sent, and records no send).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/send_guards.bash"

# The run's error starts with $1; it failed in its first attempt, with nothing recorded as sent.
expect_unsent_once() {  # message-prefix
  expect_exit 1
  local msg
  msg="$(error_message)"
  [[ "$msg" == "$1"* ]] || fail "send message: $msg"
  expect_unsent "$msg"
  messages | grep -q '^INFO SEND_RETRY' && fail "retried: $(messages)"
  [ "$(notepad_events paste)" = 1 ] || fail "pastes: $("$desk" received notepad)"
  [ "$(notepad_events enter)" = 0 ] || fail "an Enter reached Notepad"
}

# The Enter goes to the window that takes the focus at the keystroke.
watch_fresh
quote_under_fault --call input.enter --effect steal_focus
expect_unsent_once "Send Enter not on target fg="
[ "$(notepad_text)" = "" ] || fail "text left in Notepad: $(notepad_text)"
messages | grep -qx 'INFO SEND_UNDO | the unsent text was taken out of the input box' \
  || fail "no take-back: $(messages)"
# The next run is not refused on a box left full: its confirmation goes out alone.
start_watching
chat "25-10 46+"
expect_exit 0
expect_field state SENT
[ "$(notepad_text)" = "25-10 46- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
[ "$(notepad_events enter)" = 1 ] || fail "enters: $("$desk" received notepad)"

# An Enter that a busy Notepad takes from its queue 0.4 s late: the send waits for it and is
# recorded, and the confirmation is in Notepad once.
watch_fresh
quote_under_fault --call input.enter --effect late --params '{"in": 0.4}'
expect_exit 0
expect_field state SENT
[ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
[ "$(notepad_events enter)" = 1 ] || fail "enters: $("$desk" received notepad)"
messages | grep -q 'SEND_UNDO' && fail "a take-back: $(messages)"

# The focus taken away just after the Enter: Notepad's box shows the text sent, so the send is
# recorded, once, whatever window has the foreground.
watch_fresh
quote_under_fault --call input.enter --effect steal_focus_after
expect_sent_once() {
  expect_exit 0
  expect_field state SENT
  [ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
  [ "$(notepad_events enter)" = 1 ] || fail "enters: $("$desk" received notepad)"
  [ "$(jq -r .event_detail "$audit_file" | unstamped | grep -c '^Message Sent: 25-10 47- ㅎㅈ$')" = 1 ] \
    || fail "records: $(cat "$audit_file")"
  [ "$(grep -c . "$perf_file")" = 2 ] || fail "timing rows: $(cat "$perf_file")"
}
expect_sent_once
messages | grep -q 'SEND_RETRY' && fail "retried: $(messages)"

# The focus taken away just before Ctrl+V: the paste goes to the other program, Notepad's box
# reads without it, and the send is retried and goes out once.
watch_fresh
quote_under_fault --call input.ctrl_v --effect steal_focus
expect_sent_once
[ "$(messages | grep -c '^INFO SEND_RETRY | attempt=1/2 | Send focus not on target fg=')" = 1 ] \
  || fail "retry: $(messages)"
[ "$(notepad_events paste)" = 1 ] || fail "pastes: $("$desk" received notepad)"

# An edit that answers WM_GETTEXTLENGTH with 0 reads as empty: the focus lost after the paste
# is retried on its word, and when the next paste does not show in it either, what it may hold
# is not sent.
watch_fresh
"$desk" fault add --call message.get_text_length --effect value --params '{"value": 0}' \
  --target "$(notepad_edit)" --times 1000000 >/dev/null
quote_under_fault --call input.ctrl_v --effect steal_focus_after
expect_exit 1
msg="$(error_message)"
[ "$msg" = "Send text may still be in the input box: Send input box does not show the paste" ] \
  || fail "send message: $msg"
expect_unsent "$msg"
[ "$(messages | grep -c '^INFO SEND_RETRY')" = 1 ] || fail "retries: $(messages)"
[ "$(notepad_events enter)" = 0 ] || fail "an Enter reached Notepad"
[ "$(notepad_text)" = "25-10 47- ㅎㅈ25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"

# The same with a box that has no window of its own and whose UI Automation read fails.
watch_fresh
"$desk" call desktop.set_window "{\"hwnd\": $(notepad_edit), \"windowless\": true}" >/dev/null
"$desk" fault add --call uia.value --times 1000000 >/dev/null
quote_under_fault --call input.ctrl_v --effect steal_focus_after --times 100
expect_unsent_once "Send text may still be in the input box: Send focus not on target fg="
[ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
messages | grep -qx 'WARNING SEND_UNDO | the unsent text may be left in the input box: the input box cannot be read' \
  || fail "no warning: $(messages)"

# The same box, the focus taken away just after the Enter: the box cannot tell whether the Enter
# sent the text, so the run records no send and its error tells the trader it may have gone out.
watch_fresh
"$desk" call desktop.set_window "{\"hwnd\": $(notepad_edit), \"windowless\": true}" >/dev/null
"$desk" fault add --call uia.value --times 1000000 >/dev/null
quote_under_fault --call input.enter --effect steal_focus_after
expect_exit 1
msg="$(error_message)"
[[ "$msg" == "Send confirmation may have been sent: Send Enter not on target fg="* ]] \
  || fail "send message: $msg"
expect_unsent "$msg"
[ "$(notepad_events enter)" = 1 ] || fail "enters: $("$desk" received notepad)"
messages | grep -q 'SEND_RETRY' && fail "retried: $(messages)"
echo ok
