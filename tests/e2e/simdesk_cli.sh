#!/usr/bin/env bash
# The simulated desktop's daemon and command line: a scenario loads in one step, bad commands and
# bad scenarios change nothing, a paste with Enter shows up in what Notepad and the messenger
# received, and faults can be injected and cleared.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"

"$desk" load "$root/tools/simdesk/scenarios/demo.json" | grep -qx "loaded 6 steps" || fail "load"
before="$("$desk" windows)"

# Bad commands and a bad scenario are refused with a clear error and change nothing.
expect_status 2 "$desk" no-such-command
grep -q "Unknown command: no-such-command" "$dir/err" || fail "unknown command message"
expect_status 2 "$desk" open-messenger --bits 32
grep -q "Missing option --title" "$dir/err" || fail "missing option message"
expect_status 2 "$desk" chat --room "Bond Desk" --colour red
expect_status 1 "$desk" call desktop.open_messenger '{"title": "Other", "bits": 32}'
grep -q "other bitness" "$dir/err" || fail "bitness message"
cat >"$dir/bad.json" <<'JSON'
{"steps": [{"method": "desktop.open_notepad"}, {"method": "chat.append", "args": {"room": "Nowhere"}}]}
JSON
expect_status 1 "$desk" load "$dir/bad.json"
grep -q "Step 2 (chat.append)" "$dir/err" || fail "bad scenario message: $(cat "$dir/err")"
echo '{"steps": [' >"$dir/broken.json"
expect_status 2 "$desk" load "$dir/broken.json"
[ "$("$desk" windows)" = "$before" ] || fail "a refused command changed the desktop"

# Paste and Enter into Notepad (its edit lies at the click point), then into the messenger.
"$desk" call input.click '{"x": 1400, "y": 640}' >/dev/null
"$desk" call clipboard.set '{"text": "25-10 47- ㅎㅈ"}' >/dev/null
"$desk" call input.ctrl_v >/dev/null
"$desk" call input.enter >/dev/null
"$desk" received notepad >"$dir/notepad"
grep -qx "text: 25-10 47- ㅎㅈ" "$dir/notepad" || fail "notepad text: $(cat "$dir/notepad")"
grep -qx "event: paste Edit 25-10 47- ㅎㅈ" "$dir/notepad" || fail "notepad paste event"

"$desk" call input.click '{"x": 500, "y": 640}' >/dev/null
"$desk" call input.ctrl_v >/dev/null
"$desk" call input.enter >/dev/null
"$desk" received messenger >"$dir/messenger"
grep -qx "sent: 25-10 47- ㅎㅈ" "$dir/messenger" || fail "messenger sent: $(cat "$dir/messenger")"

# A fault, injected and cleared from the command line.
"$desk" fault add --call clipboard.set --for 30 >/dev/null
expect_status 1 "$desk" call clipboard.set '{"text": "x"}'
grep -q "clipboard is in use" "$dir/err" || fail "clipboard fault message"
"$desk" fault clear >/dev/null
"$desk" call clipboard.set '{"text": "x"}' >/dev/null
# Only the second call with that argument fails.
"$desk" fault add --call clipboard.set --match '{"text": "y"}' --nth 2 >/dev/null
"$desk" fault list | grep -q '"calls_before": 1' || fail "fault list: $("$desk" fault list)"
"$desk" call clipboard.set '{"text": "y"}' >/dev/null
"$desk" call clipboard.set '{"text": "x"}' >/dev/null
expect_status 1 "$desk" call clipboard.set '{"text": "y"}'
"$desk" call clipboard.set '{"text": "y"}' >/dev/null
expect_status 2 "$desk" fault add --call clipboard.set --match '{"text"'

# The trader's mouse, for calibration.
"$desk" mouse press 640 400
[ "$("$desk" call input.left_button_down)" = "true" ] || fail "button not down"
"$desk" mouse release
[ "$("$desk" call input.left_button_down)" = "false" ] || fail "button still down"
"$desk" mouse click 650 410 --hold 30
[ "$("$desk" call input.left_button_down)" = "true" ] || fail "scheduled click not down"
"$desk" mouse release

"$desk" stats | grep -q '"remote_allocations": 0' || fail "stats"
kill -0 "$daemon" || fail "daemon died"
echo ok
