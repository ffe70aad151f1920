#!/usr/bin/env bash
# A real watch driven by the console: the real `orvane --serve` with the simulated desktop and the
# admin-server double over HTTPS. A profile is saved, submitted, approved and applied; POST
# /api/start runs `orvane --run-profile`, which confirms a quote from the chat into Notepad; then
# the applied profile is altered on disk, and the policy poller (on a short period) stops the
# watch: the watcher process ends, the status is STOPPED, the poller's STATUS record comes
# before the stop's own, and its warning is bare text on the console's standard error.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/adminsim.bash"
start_adminsim
export VELMO_ADMIN_URL="$admin_url" VELMO_SIGNING_PUBLIC_KEY="$admin_public_key"
export ORVANE_POLICY_POLL_SECONDS=0.2

expect() {  # expect STATUS BODY-PATTERN (grep -E on the body)
  [ "$status" = "$1" ] || fail "status $status, not $1: $(cat "$dir/body")"
  grep -qE -- "$2" "$dir/body" || fail "body $(cat "$dir/body") does not match $2"
}
until_true() {  # until_true SECONDS COMMAND...: polls the command until it succeeds
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.05; done
  return 1
}

start_console

# The demo desk's profile, in loop mode so that the watch goes on after a confirmation.
profile='{"profile_name": "Desk A", "instrument": "25-10", "looking_for": "BID",
  "required_qty": 100, "threshold": 0, "threshold_op": "<=",
  "excel_workbook": "C:\\Users\\trader\\Documents\\BondDesk.xlsx", "excel_sheet": "Pricing",
  "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3, "mode": 2,
  "velmo_chat_title": "Bond Desk", "sent_after": "loop",
  "message_template": "{instrument} {confirm_token} ㅎㅈ"}'
post /api/profile "$profile"
expect 200 '"mode":"draft"'
post /api/profile/submit
expect 200 '"status":"approved"'
post /api/profile/apply
expect 200 '^\{"ok":true,"profile":'

post /api/start
expect 200 '^\{"ok":true,"message":'
watcher="$(jq -r .watcher_pid "$status_file")"
[[ "$watcher" =~ ^[0-9]+$ ]] || fail "no watcher pid: $(cat "$status_file")"
console_pids+=("$watcher")
watching() { [ -f "$log_file" ] && messages | grep -q '^INFO source watermark |'; }
until_true 30 watching || fail "the watcher set no watermark: $(cat "$log_file" 2>/dev/null)"
[ "$(field state)" = WATCHING ] || fail "state: $(cat "$status_file")"
# The console's server module is the console's alone: the watcher, the same program, never maps it.
grep -q 'orvane-http' "/proc/$console/maps" || fail "the console has no server module mapped"
! grep -q 'orvane-http' "/proc/$watcher/maps" || fail "the watcher mapped the console's server"

chat "25-10 47+"
confirmed() { "$desk" received notepad | grep -qxF 'text: 25-10 47- ㅎㅈ'; }
until_true 30 confirmed || fail "notepad: $("$desk" received notepad)"
until_true 10 grep -q 'Message Sent: 25-10 47- ㅎㅈ' "$audit_file" || fail "no sent record"
kill -0 "$watcher" || fail "the loop watch ended after the send"

# While the profile verifies, the poller's cycles leave the watch running.
records_before="$(audit_count)"
until_true 10 grep -q '"state": "WATCHING"' "$status_file" || fail "state: $(cat "$status_file")"
kill -0 "$watcher" || fail "the watch ended while its profile verified"

# A signed field edited on disk: the profile no longer verifies, and the poller stops the watch.
# Replaced whole (written beside it, then renamed), as an editor saves: the poller never reads a
# half-written file, which would be a different fault from the one this step shows.
jq '.message_template = "{instrument} done"' "$data/profile.json" >"$data/profile.json.new"
mv "$data/profile.json.new" "$data/profile.json"
ended() { ! kill -0 "$watcher" 2>/dev/null; }
until_true 5 ended || fail "the poller did not stop the watch: $(tail -5 "$log_file"; ls "$data" "$data/logs"; cat "$dir/console.err" "$dir/console.out" | tail -20)"
until_true 10 grep -q '"state": "STOPPED"' "$status_file" || fail "state: $(cat "$status_file")"
request GET /api/status
grep -q '"state":"STOPPED"' "$dir/body" || fail "/api/status: $(cat "$dir/body")"

revoke="$(tail -n +"$((records_before + 1))" "$audit_file" | grep -m1 '"source": "policy_poll"')" ||
  fail "no poller record: $(tail -n +"$((records_before + 1))" "$audit_file")"
[ "$(jq -r .event <<<"$revoke")" = STATUS ] || fail "poller record: $revoke"
[ "$(jq -r .event_detail <<<"$revoke" | unstamped)" = "Error: Profile signature invalid" ] ||
  fail "poller record: $revoke"
# The stop writes the STOPPED status before its own record, so the record may follow a moment
# after the status shows.
after=""
stop_recorded() {
  after="$(tail -n +"$((records_before + 1))" "$audit_file" | grep -A1 '"source": "policy_poll"' |
    sed -n 2p)"
  [ -n "$after" ]
}
until_true 10 stop_recorded || fail "no record after the poller's: $(tail -n 3 "$audit_file")"
[ "$(jq -r .event <<<"$after")" = STATUS ] && [ "$(jq -r 'has("source")' <<<"$after")" = false ] ||
  fail "no stop record after the poller's: $after"

# With the watch stopped, the poller's pull applies the approved profile again over the altered
# one; its INFO line is dropped.
restored() { ! grep -q '{instrument} done' "$data/profile.json"; }
until_true 10 restored || fail "the approved profile was not applied again"

stop_console
[ "$stopped_status" = 0 ] || fail "console exited $stopped_status: $(cat "$dir/console.err")"
# The console sets no logging up, its preflight's workbook link included: the poller's warning is
# bare text on standard error, and its INFO lines are dropped. (The watcher child writes its own
# log lines to the same stream.)
grep -qx "policy poll revoke: Profile signature invalid" "$dir/console.err" \
  || fail "no bare warning: $(cat "$dir/console.err")"
if grep -qE 'auto-applied signed profile|[0-9] (WARNING|INFO) policy poll' "$dir/console.err"; then
  fail "the console's log lines are formatted or not dropped: $(cat "$dir/console.err")"
fi
echo ok
