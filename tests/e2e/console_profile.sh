#!/usr/bin/env bash
# The profile's road over real HTTP against `orvane --serve` and the admin-server double over
# HTTPS: without an admin server the console applies and signs locally and refuses submit and
# apply; with one, a draft is saved, submitted, approved and applied, runtime settings change
# under the signature while a locked field is refused, a withdrawn approval removes the local
# signature at apply (a server error that mentions 404 does not), and every change is refused
# while a watch runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/adminsim.bash"

expect() {  # expect STATUS BODY-PATTERN (grep -E on the body)
  [ "$status" = "$1" ] || fail "status $status, not $1: $(cat "$dir/body")"
  grep -qE -- "$2" "$dir/body" || fail "body $(cat "$dir/body") does not match $2"
}
records() { grep -c "\"event\": \"$1\", \"event_detail\": \"$2\"" "$data/audit.jsonl" || true; }

profile='{"profile_name": "Desk A", "instrument": "25-10", "looking_for": "BID",
  "required_qty": 100, "threshold": 0, "threshold_op": "<=",
  "excel_workbook": "C:\\Desk\\Book1.xlsx", "excel_sheet": "Sheet1",
  "yield_input_cell": "D19", "pnl_cell": "E19", "yield_prefix": 3, "mode": 2,
  "velmo_chat_title": "Bond Desk", "sent_after": "one-shot",
  "message_template": "{instrument} {confirm_token} ㅎㅈ"}'
with() { printf '%s' "${profile%\}}, $1}"; }  # the profile with more members

# --- Development without an admin server ---
start_console
post /api/profile/submit
expect 400 '^\{"detail":"VELMO_ADMIN_URL required"\}$'
post /api/profile/apply
expect 400 '^\{"detail":"VELMO_ADMIN_URL required"\}$'
post /api/profile "$(with '"send_input_x": 0.25')"
expect 200 '"mode":"dev_local_apply"'
grep -q '"profile_version":1' "$dir/body" || fail "local apply version: $(cat "$dir/body")"
[ -s "$data/profile.json.sig" ] || fail "no local signature"
grep -q '"send_input_x": 0.25' "$data/machine.json" || fail "click point: $(cat "$data/machine.json")"
request GET /api/status
grep -q '"authorized":true' "$dir/body" || fail "not authorized after the local apply"
stop_console

# --- With the admin server ---
rm -f "$data/profile.json" "$data/profile.json.sig"
start_adminsim
export VELMO_ADMIN_URL="$admin_url" VELMO_SIGNING_PUBLIC_KEY="$admin_public_key"
start_console
post /api/profile/apply
expect 400 '^\{"detail":"Admin HTTP 404: '
post /api/profile/submit
expect 400 '^\{"detail":"No draft: Profile not found: '
post /api/profile "$(with '"runtime_only": false')"
expect 200 '^\{"ok":true,"draft":\{.*\},"mode":"draft","authorized":false\}$'
[ ! -e "$data/profile.json" ] || fail "a draft save wrote the applied profile"
post /api/profile/submit
expect 200 '^\{"ok":true,"status":"approved","profile_version":0\}$'
[ "$(records PROFILE Submitted)" = 1 ] || fail "submitted records"
post /api/profile/apply
expect 200 '^\{"ok":true,"profile":\{"profile_name":"Desk A",'
[ -s "$data/profile.json.sig" ] || fail "no signature after apply"
request GET /api/status
grep -q '"authorized":true' "$dir/body" || fail "not authorized after apply: $(cat "$dir/body")"

# Runtime settings: a locked field is refused, the trader's own fields are saved under the
# same signature.
post /api/profile "$(with '"runtime_only": true, "excel_sheet": "Sheet2"')"
expect 400 '^\{"detail":"Locked fields cannot change in Settings"\}$'
signature="$(cat "$data/profile.json.sig")"
post /api/profile "$(with '"runtime_only": true, "instrument": "24-3", "threshold": -1.5')"
expect 200 '"instrument":"24-3".*"mode":"runtime"\}$'
[ "$(cat "$data/profile.json.sig")" = "$signature" ] || fail "the signature changed"
grep -q '"instrument": "24-3"' "$data/profile.json" || fail "runtime settings not saved"
request GET /api/status
grep -q '"authorized":true' "$dir/body" || fail "runtime settings broke the signature"
[ "$(records SETTINGS Saved)" = 1 ] || fail "settings records"

# A running watch holds every change back.
sleep 60 &
watcher=$!
console_pids+=("$watcher")
printf '{\n  "state": "WATCHING",\n  "watcher_pid": %d\n}\n' "$watcher" >"$data/runtime_status.json"
for path in /api/profile /api/profile/submit /api/profile/apply; do
  post "$path" "$profile"
  expect 400 '^\{"detail":"Stop watcher before changing profile"\}$'
done
kill "$watcher"; wait "$watcher" 2>/dev/null || true
printf '{\n  "state": "STOPPED"\n}\n' >"$data/runtime_status.json"

# A refusal that asks for a signed profile and says nothing is missing is no withdrawal at the
# apply: the signature stays.
admin_control /control/fault '{"status": 403, "body": "signed profile required"}'
post /api/profile/apply
expect 400 '^\{"detail":"Admin HTTP 403: signed profile required"\}$'
[ "$(cat "$data/profile.json.sig")" = "$signature" ] || fail "a 403 removed the signature"
admin_control /control/fault '{}'

# The administrator withdraws the approval: the next apply removes the local signature.
admin_control /control/withdraw "{\"device_id\": \"$device_id\"}"
post /api/profile/apply
expect 400 '^\{"detail":"Admin HTTP 404: '
[ ! -e "$data/profile.json.sig" ] || fail "the signature survived the withdrawal"
[ -e "$data/profile.json" ] || fail "the applied profile was removed"
grep -q '"event": "PROFILE", "event_detail": "Error: Admin HTTP 404: .*"detail": {}, "device_id"' \
  "$data/audit.jsonl" || fail "withdrawal record: $(tail -n1 "$data/audit.jsonl")"
request GET /api/status
grep -q '"authorized":false' "$dir/body" || fail "still authorized after the withdrawal"
post /api/profile "$(with '"runtime_only": true')"
expect 400 '^\{"detail":"Profile not authorized"\}$'
stop_console
echo ok
