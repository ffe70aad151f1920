#!/usr/bin/env bash
# A send is recorded only when its Enter landed, and a box that cannot be read never gets a
# second copy: the focus taken away at the Enter keystroke itself (the run fails with no SENT
# record, the paste taken back, so the next run's confirmation goes out alone); an Enter that
# Notepad takes from its queue late (recorded as sent, one line); the focus lost after the paste
# into an edit that answers WM_GETTEXTLENGTH with 0, or into a box without a window of its own
# whose UI Automation read fails (no retry: one copy in the box, no Enter, no record of a send).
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

# The focus lost after the paste into an edit that answers WM_GETTEXTLENGTH with 0.
watch_fresh
"$desk" fault add --call message.get_text_length --effect value --params '{"value": 0}' \
  --target "$(notepad_edit)" --times 1000000 >/dev/null
quote_under_fault --call input.ctrl_v --effect steal_focus_after --times 100
expect_unsent_once "Send text may still be in the input box: Send focus not on target fg="
[ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"

# The same with a box that has no window of its own and whose UI Automation read fails.
watch_fresh
"$desk" call desktop.set_window "{\"hwnd\": $(notepad_edit), \"windowless\": true}" >/dev/null
"$desk" fault add --call uia.value --times 1000000 >/dev/null
quote_under_fault --call input.ctrl_v --effect steal_focus_after --times 100
expect_unsent_once "Send text may still be in the input box: Send focus not on target fg="
[ "$(notepad_text)" = "25-10 47- ㅎㅈ|" ] || fail "Notepad: $(notepad_text)"
messages | grep -qx 'WARNING SEND_UNDO | the unsent text may be left in the input box: the input box cannot be read' \
  || fail "no warning: $(messages)"
echo ok
