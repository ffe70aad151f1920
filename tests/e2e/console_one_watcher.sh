#!/usr/bin/env bash
# One watcher per data folder, and each console signals only its own, across real processes: two
# `orvane --serve` on one data folder with the simulated desktop. Two starts at the same moment
# run one watcher (the other child ends at once with "Another watcher is running") and one
# confirmation goes out; a status naming either console's own process never gets it signalled
# and blocks no start; a stop during a send keeps the send's quote and P&L, and the next start
# carries them on; a watcher killed under the console is reaped at once and recorded as ended
# unexpectedly.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

until_true() {  # until_true SECONDS COMMAND...: polls the command until it succeeds
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.05; done
  return 1
}
post_to() {  # post_to BASE PATH OUTPUT: a POST with the token; the answer's status, then its body
  curl -s -X POST -H "x-velmo-token: $token" -o "$3" -w '%{http_code}' "$1$2"
}
plant() {  # state pid: a status naming that process, with a quote of its own
  printf '{\n  "state": "%s",\n  "watcher_pid": %s,\n  "last_quote": "25-10 41+"\n}\n' "$1" "$2" \
    >"$status_file"
}
enters() { "$desk" received notepad | grep -c '^event: enter' || true; }
watching() { [ "$(field state)" = WATCHING ] && [ "$(field watcher_pid)" = "$1" ]; }
gone() { [ ! -e "/proc/$1" ]; }  # ended and reaped: not even a zombie is left

write_profile
start_console a
console_a=$console base_a=$base
start_console b
console_b=$console base_b=$base

# Two starts at the same moment: one watcher runs, the other child gives up at once.
post_to "$base_a" /api/start "$dir/answer_a" >"$dir/status_a" & first=$!
post_to "$base_b" /api/start "$dir/answer_b" >"$dir/status_b" & second=$!
wait "$first" "$second"
answers="$(cat "$dir/status_a") $(cat "$dir/answer_a") | $(cat "$dir/status_b") $(cat "$dir/answer_b")"
if [ "$(cat "$dir/status_a")" = 200 ]; then winner=a loser=b; else winner=b loser=a; fi
[[ "$(cat "$dir/answer_$winner")" =~ \"started\ pid=([0-9]+)\" ]] || fail "no start: $answers"
watcher=${BASH_REMATCH[1]}
console_pids+=("$watcher")
[ "$(cat "$dir/status_$loser")" = 400 ] &&
  [ "$(cat "$dir/answer_$loser")" = "{\"detail\":\"Watcher already running pid=$watcher\"}" ] ||
  fail "both started: $answers: $(cat "$dir/a.err" "$dir/b.err")"
until_true 10 grep -qx "orvane: Another watcher is running pid=$watcher" "$dir/$loser.err" ||
  fail "the second watcher did not give up: $(cat "$dir/$loser.err")"
until_true 30 watching "$watcher" || fail "state: $(cat "$status_file")"
[ "$(cat "$data/watcher.pid")" = "$watcher" ] || fail "pid file: $(cat "$data/watcher.pid")"
[ "$(grep -c '"event_detail": "([0-9:]*) Started"' "$audit_file")" = 1 ] ||
  fail "start records: $(cat "$audit_file")"
until_true 30 bash -c "grep -q 'source watermark |' '$log_file'" || fail "no watermark"
chat "25-10 47+"
until_true 30 grep -q '"state": "SENT"' "$status_file" || fail "no send: $(cat "$status_file")"
until_true 10 gone "$watcher" || fail "the one-shot watcher still runs"
sleep 1
[ "$(enters)" = 1 ] || fail "confirmations: $("$desk" received notepad)"
[ "$(grep -c 'Message Sent: 25-10 47- ㅎㅈ' "$audit_file")" = 1 ] || fail "sent records"

# A status naming either console: a stop signals neither and a start goes on.
for who in a b; do
  eval "pid=\$console_$who"
  plant WATCHING "$pid"
  [ "$(post_to "$base_a" /api/stop "$dir/answer")" = 200 ] || fail "stop over console $who: $(cat "$dir/answer")"
  kill -0 "$console_a" && kill -0 "$console_b" || fail "a console was signalled (console $who)"
  expect_field state STOPPED
done
plant WATCHING "$console_a"
[ "$(post_to "$base_a" /api/start "$dir/answer")" = 200 ] || fail "start over console a: $(cat "$dir/answer")"
watcher="$(jq -r .message "$dir/answer" | sed 's/^started pid=//')"
console_pids+=("$watcher")
until_true 30 watching "$watcher" || fail "state: $(cat "$status_file")"
expect_field last_quote null  # the stale status was cleared, not carried over

# A stop while the watcher sends (the pad gives half a second): STOPPED keeps the send's quote
# and P&L, not the skipped quote's from before the stop.
until_true 30 bash -c "grep -c 'source watermark |' '$log_file' | grep -qx 2" || fail "no watermark"
chat "25-10 44+"
until_true 10 grep -q '"last_quote": "25-10 44+"' "$status_file" || fail "no skip"
chat "25-10 46+"  # P&L -10000.0: confirmed
until_true 10 bash -c "grep -c TRIGGERED '$log_file' | grep -qx 2" || fail "no trigger"
[ "$(post_to "$base_a" /api/stop "$dir/answer")" = 200 ] || fail "stop: $(cat "$dir/answer")"
gone "$watcher" || fail "the watcher still runs after the stop"
expect_field state STOPPED
expect_field last_quote "25-10 46+"
expect_field last_pnl -10000.0
[ "$(last_audit | jq -r '.detail.last_quote')" = "25-10 46+" ] || fail "stop record: $(last_audit)"
[ "$(post_to "$base_a" /api/start "$dir/answer")" = 200 ] || fail "start: $(cat "$dir/answer")"
watcher="$(jq -r .message "$dir/answer" | sed 's/^started pid=//')"
console_pids+=("$watcher")
until_true 30 watching "$watcher" || fail "state: $(cat "$status_file")"
expect_field last_quote "25-10 46+"
expect_field last_pnl -10000.0

# A watcher killed under the console: reaped at once, recorded as ended unexpectedly, once.
records="$(audit_count)"
kill -KILL "$watcher"
until_true 5 gone "$watcher" || fail "the killed watcher was not reaped"
until_true 5 grep -q '"state": "ERROR"' "$status_file" || fail "state: $(cat "$status_file")"
[ "$(field last_action | unstamped)" = "Error: Watcher ended unexpectedly (signal 9)" ] ||
  fail "last action: $(field last_action)"
expect_field watcher_pid "$watcher"
[ "$(audit_count)" = $((records + 1)) ] || fail "records: $(tail -n 3 "$audit_file")"
[ "$(last_audit | jq -r '.event_detail' | unstamped)" = "Error: Watcher ended unexpectedly (signal 9)" ] &&
  [ "$(last_audit | jq -r '.watcher_pid')" = "$watcher" ] || fail "record: $(last_audit)"

kill -TERM "$console_a" "$console_b"
echo ok
