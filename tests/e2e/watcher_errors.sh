#!/usr/bin/env bash
# Errors that end a watch: each leaves the ERROR status with "Error: <message>", an "ERROR |"
# log line, a STATUS audit record, no pid file and exit status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
quote_step() {  # time text
  echo "{\"method\": \"chat.append\", \"args\": {\"room\": \"Bond Desk\", \"sender\": \"김대리\", \"time\": \"$1\", \"text\": \"$2\"}}"
}

# Two quotes in one poll.
write_profile
start_watching
"$desk" call batch "{\"steps\": [$(quote_step 09:21 "25-10 47+"), $(quote_step 09:22 "25-10 46+")]}" >/dev/null
expect_error_exit "Ambiguous quotes in one poll: 2"
[ "$(audit_count)" = 1 ] || fail "audit records: $(cat "$audit_file")"
messages | grep -q QUOTE_FOUND && fail "an ambiguous batch went on to the workbook"

# A P&L outside the sanity band: the yield prefix -200 puts the P&L near 2e8.
restart_desk
write_profile '{"yield_prefix": -200}'
start_watching
chat "25-10 47+"
expect_exit 1
pnl="$(grep -oP '"last_pnl": \K[^,]+' "$status_file")"  # as written (jq drops ".0")
check_error "Output $pnl outside sanity band 1000.0% / floor 100000000.0 of threshold 0.0"
last_audit | grep -qF "\"last_output\": $pnl," || fail "audit P&L: $(last_audit)"

# The workbook is not open.
restart_desk
"$desk" excel-close "$book" >/dev/null
write_profile
start_watcher
expect_error_exit "Workbook '$book' is not open in Excel"
messages | grep -q "INFO WATCHING" && fail "watching without a workbook"
"$desk" excel-stats | grep -q '"live_references": 0' || fail "COM references left"

# The send target is missing at the start.
restart_desk
end_process notepad.exe
write_profile
start_watcher
expect_error_exit "notepad.exe is not running"
[ "$(audit_count)" = 1 ] || fail "audit records: $(cat "$audit_file")"

# The chat window is gone after WATCHING.
restart_desk
write_profile
start_watching
end_process VelmoMessenger.exe
expect_exit 1
msg="$(error_message)"
echo "$msg" | grep -qE "VelmoMessenger|Bond Desk" || fail "reader message: $msg"
check_error "$msg"

# The focus is stolen after every click into the send target, in each of the three attempts:
# the send step's record and the run's, no timing row.
restart_desk
write_profile
start_watching
"$desk" fault add --call input.click --effect steal_focus --times 100 >/dev/null
chat "25-10 47+"
expect_exit 1
msg="$(error_message)"
echo "$msg" | grep -q "^Send focus not on target fg=" || fail "send message: $msg"
check_error "$msg"
[ "$(messages | grep -c '^INFO SEND_RETRY | attempt=')" = 2 ] || fail "retries: $(messages)"
[ "$(jq -r .detail.state "$audit_file" | tr '\n' ' ')" = "ERROR ERROR " ] || fail "records: $(cat "$audit_file")"
[ ! -e "$perf_file" ] || fail "a timing row for a failed send"

# A threshold or yield prefix that is not a finite number (the profile file's dialect writes
# NaN): refused before the watch, the workbook never reached and its yield cell as it was.
for field in Threshold Yield_prefix; do
  restart_desk
  write_profile
  key="$(echo "$field" | tr '[:upper:]' '[:lower:]')"
  sed -i "s/\"$key\": [^,]*,/\"$key\": NaN,/" "$data/profile.json"
  cell="$("$desk" excel-cell "$book" Pricing C7)"
  start_watcher
  expect_error_exit "$field must be a finite number, got nan" "ERROR | unexpected: "
  [ "$("$desk" excel-cell "$book" Pricing C7)" = "$cell" ] || fail "the yield cell changed"
  "$desk" excel-stats | grep -q '"acquired": 0' || fail "the refused profile reached the workbook"
done

# An unsigned profile in the pilot deploy mode.
restart_desk
export VELMO_DEPLOY_MODE=pilot
data="$LOCALAPPDATA/Orvane" status_file="$LOCALAPPDATA/Orvane/runtime_status.json"
audit_file="$data/audit.jsonl" log_file="$data/logs/watcher.log"
mkdir -p "$data"
write_profile
start_watcher
expect_error_exit "Profile signature required" "ERROR | unexpected: "
"$desk" excel-stats | grep -q '"live_references": 0' || fail "the refused profile reached the workbook"
echo ok
