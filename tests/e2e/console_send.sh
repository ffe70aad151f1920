#!/usr/bin/env bash
# Calibration and the send-target tests over real HTTP against `orvane --serve`, with Notepad
# open on the simulated desktop daemon: a click scripted on the desktop becomes the click point,
# the test click and the test message arrive in Notepad, and both are refused while a watch
# runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

expect() {  # expect STATUS BODY (exact)
  [ "$status" = "$1" ] || fail "status $status, not $1: $(cat "$dir/body")"
  [ "$(cat "$dir/body")" = "$2" ] || fail "body $(cat "$dir/body"), not $2"
}

# Development without an admin server: the stored profile counts as authorized. Mode 2 sends
# into Notepad.
mkdir -p "$data"
cat >"$data/profile.json" <<'JSON'
{"profile_name": "Desk A", "instrument": "25-10", "excel_workbook": "C:\\Desk\\Book1.xlsx",
 "excel_sheet": "Sheet1", "yield_input_cell": "D19", "pnl_cell": "E19", "mode": 2}
JSON
start_console

post /api/calibrate
expect 400 '{"detail":"Send target window not found"}'
post /api/test-click
expect 400 '{"detail":"notepad.exe is not running"}'

"$desk" open-notepad >/dev/null  # its window spans (200, 150) to (1000, 750)
# The trader presses inside the window and holds the button: however late the console starts
# waiting, it sees the press, and takes it once its wait for the release has passed.
"$desk" mouse press 400 300 >/dev/null
post /api/calibrate
"$desk" mouse release >/dev/null
expect 200 '{"ok":true,"send_input_x":0.25,"send_input_y":0.25}'
grep -q '"send_input_x": 0.25' "$data/machine.json" || fail "machine.json: $(cat "$data/machine.json")"
grep -q '"event": "CALIBRATION", "event_detail": "Saved", "detail": {"mode": 2, "click_window": "메모장", "send_input_x": 0.25, "send_input_y": 0.25}' \
  "$data/audit.jsonl" || fail "calibration record: $(cat "$data/audit.jsonl")"

post /api/test-click
expect 200 '{"ok":true}'
"$desk" received notepad >"$dir/notepad"
grep -q "^event: click" "$dir/notepad" || fail "no click in Notepad: $(cat "$dir/notepad")"
[ "$("$desk" call input.cursor_pos | tr -d ' \n')" = '{"x":400,"y":300}' ] \
  || fail "clicked at $("$desk" call input.cursor_pos)"

post /api/test-send-target
[ "$status" = 200 ] || fail "send-target report: $status"
grep -q 'click_point=(400, 300)' "$dir/body" || fail "report: $(cat "$dir/body")"

post /api/test-send-message '{"confirm": false}'
expect 400 '{"detail":"Confirmation required"}'
post /api/test-send-message '{"confirm": true}'
expect 200 '{"ok":true,"sent":"25-10 00- ㅎㅈ"}'
"$desk" received notepad >"$dir/notepad"
grep -qx "text: 25-10 00- ㅎㅈ" "$dir/notepad" || fail "Notepad text: $(cat "$dir/notepad")"

# While a watch runs, nothing here may drive the mouse, the keyboard or the clipboard.
sleep 60 &
watcher=$!
console_pids+=("$watcher")
printf '{\n  "state": "WATCHING",\n  "watcher_pid": %d\n}\n' "$watcher" >"$data/runtime_status.json"
before="$("$desk" received notepad)"
for path in /api/calibrate /api/test-click /api/test-send-message; do
  post "$path" '{"confirm": true}'
  expect 400 '{"detail":"Stop watcher before changing profile"}'
done
[ "$("$desk" received notepad)" = "$before" ] || fail "Notepad received something during a watch"
kill "$watcher"; wait "$watcher" 2>/dev/null || true
stop_console
echo ok
