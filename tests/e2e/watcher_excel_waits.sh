#!/usr/bin/env bash
# Waits on the workbook that end a watch: Excel busy past the call gate's budget (50 answers
# 0.1 s apart), a P&L that is not recalculated within 30 s, and a stop asked for meanwhile.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"

# A stop during the wait for the recalculation: STOPPED without a log line, the flag left.
write_profile
"$desk" excel-delay 10 >/dev/null
start_watching
chat "25-10 47+"
wait_log 'EXCEL_WRITE'
touch "$data/watcher.stop"
expect_exit 0 5
expect_field state STOPPED
[ "$(field last_action | unstamped)" = "Stopped" ] || fail "stop action"
messages | grep -q "STOPPED" && fail "a STOPPED line for a stop inside the workbook wait"
[ -e "$data/watcher.stop" ] || fail "the stop flag was removed"
[ ! -e "$data/watcher.pid" ] || fail "pid file left"

# Busy past the budget.
restart_desk
write_profile
start_watching
"$desk" excel-fault add '*' --hresult 0x8001010A --for 60 >/dev/null
chat "25-10 47+"
expect_exit 1 20
msg="$(error_message)"
echo "$msg" | grep -q "^Excel busy after 50 retries: " || fail "busy message: $msg"
check_error "$msg"

# The recalculation timeout.
restart_desk
write_profile
"$desk" excel-delay 60 >/dev/null
start_watching
chat "25-10 47+"
expect_exit 1 45
msg="$(error_message)"
echo "$msg" | grep -q "^F7 not numeric after 30.0s (" || fail "timeout message: $msg"
check_error "$msg"
echo ok
