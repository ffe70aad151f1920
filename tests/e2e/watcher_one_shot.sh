#!/usr/bin/env bash
# A mode 2 one-shot watch: start-up, a skipped quote, a stop, then a second run that carries the
# last quote over and confirms a quote into Notepad.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile

# Start-up.
touch "$data/watcher.stop"  # left over from an earlier stop: removed at the start
start_watching
[ ! -e "$data/watcher.stop" ] || fail "the leftover stop flag is still there"
expect_field state WATCHING
[ "$(field last_action | unstamped)" = "Start Successful" ] || fail "start action: $(field last_action)"
expect_field watcher_pid "$watcher"
[ "$(cat "$data/watcher.pid")" = "$watcher" ] || fail "pid file: $(cat "$data/watcher.pid")"
messages | grep -qxF "INFO WATCHING | mode=2 looking_for=25-10 / BID threshold=0.0 profile_v=3" \
  || fail "WATCHING line: $(messages)"
[ "$(audit_count)" = 0 ] || fail "the start wrote audit records: $(cat "$audit_file")"

# A quote whose P&L (10000.0) does not meet the rule is skipped and recorded once.
chat "25-10 44+"
wait_log 'NO_TRIGGER'
line="박과장 (09:20:00): 25-10 44+"
for want in "INFO LINE | mode=2 | looking_for=25-10 / BID | threshold=0 | raw_line=$line" \
            "INFO QUOTE_FOUND | 25-10 | raw_token=44+ | 3.440 | BUY | raw_line=$line" \
            "INFO EXCEL_WRITE | C7=3.44" "INFO PNL | F7=10000.0" \
            "INFO NO_TRIGGER | pnl 10000.0 > threshold 0.0"; do
  messages | grep -qxF "$want" || fail "missing log line '$want': $(messages)"
done
for _ in $(seq 50); do [ "$(audit_count)" = 1 ] && break; sleep 0.02; done
expect_field state WATCHING
expect_field last_quote "25-10 44+"
expect_field last_pnl 10000.0
[ "$(field last_action | unstamped)" = "Quote Skipped" ] || fail "skip action: $(field last_action)"
[ "$(audit_count)" = 1 ] || fail "audit records: $(cat "$audit_file")"
[ "$(last_audit | jq -c '[.event, (.event_detail | .[11:]), .detail.state, .detail.last_output, .name, .engine_version]')" \
  = '["STATUS","Quote Skipped","WATCHING",10000,"Desk A","0.3.9"]' ] || fail "skip record: $(last_audit)"

# The same line again is not handled again.
chat "25-10 44+"
sleep 1
[ "$(messages | grep -c QUOTE_FOUND)" = 1 ] || fail "the same line was handled twice"
grep -q . "$status_file"
[ "$(audit_count)" = 1 ] || fail "a second record for the same line"

# The stop flag at the top of a poll.
touch "$data/watcher.stop"
expect_exit 0
expect_field state STOPPED
[ "$(field last_action | unstamped)" = "Stopped" ] || fail "stop action"
messages | grep -qx "INFO STOPPED" || fail "no STOPPED line"
[ ! -e "$data/watcher.stop" ] || fail "stop flag left"
[ ! -e "$data/watcher.pid" ] || fail "pid file left"

# A second run shows the first run's last quote and P&L, then confirms a quote that meets the
# rule (P&L -20000.0) and ends.
start_watching
expect_field last_quote "25-10 44+"
expect_field last_pnl 10000.0
chat "25-10 47+"
expect_exit 0
"$desk" received notepad >"$dir/notepad"
[ "$(grep '^text: ' "$dir/notepad")" = "text: 25-10 47- ㅎㅈ" ] || fail "notepad: $(cat "$dir/notepad")"
[ "$(grep -c '^event: paste' "$dir/notepad")" = 1 ] || fail "pastes: $(cat "$dir/notepad")"
grep -q '^event: enter' "$dir/notepad" || fail "no Enter: $(cat "$dir/notepad")"
expect_field state SENT
jq -e ".last_pnl > -20000.001 and .last_pnl < -19999.999" "$status_file" >/dev/null || fail "P&L: $(field last_pnl)"
[ "$(field last_action | unstamped)" = "Message Sent: 25-10 47- ㅎㅈ" ] || fail "sent action"
messages | tail -n 20 | grep -E '^INFO (TRIGGERED|SENT|EXIT)$' | tr '\n' ' ' | grep -qx "INFO TRIGGERED INFO SENT INFO EXIT " \
  || fail "trigger lines: $(messages | tail -n 12)"
[ "$(sed -n 1p "$perf_file")" = "ts,total_ms,excel_ms,send_ms,mode,looking_for,raw_line,sent_message" ] \
  || fail "perf header: $(cat "$perf_file")"
[ "$(wc -l <"$perf_file")" = 2 ] || fail "perf rows: $(cat "$perf_file")"
row="$(sed -n 2p "$perf_file")"
echo "$row" | grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8},[0-9]+\.[0-9],[0-9]+\.[0-9],[0-9]+\.[0-9],' \
  && [ "${row#*,*,*,*,}" = "2,25-10 / BID,박과장 (09:20:00): 25-10 47+,25-10 47- ㅎㅈ" ] || fail "perf row: $row"
[ "$(last_audit | jq -c '[(.event_detail | .[11:]), .detail.state, .detail.mode, .detail.sent_message, .device_id != ""]')" \
  = '["Message Sent: 25-10 47- ㅎㅈ","SENT",2,"25-10 47- ㅎㅈ",true]' ] || fail "sent record: $(last_audit)"
[ ! -e "$data/watcher.pid" ] || fail "pid file left"
"$desk" excel-stats | grep -q '"live_references": 0' || fail "COM references left: $("$desk" excel-stats)"
echo ok
