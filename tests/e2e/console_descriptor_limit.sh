#!/usr/bin/env bash
# The console under a low limit on open descriptors (prlimit --nofile=32:32), with the real
# `orvane --serve` and `orvane --run-profile`: beside 40 local connections opened and left idle,
# every status request, the page and a start are answered as they should be (the start "started"
# with its watcher running, never a failure), and the stop too. Starts one after another leave
# the console's descriptors as they were (no handle of an ended watcher is kept).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
command -v prlimit >/dev/null || { echo "prlimit is missing"; exit 77; }
write_profile

console_launcher=(prlimit --nofile=32:32)
start_console
[ "$(sed -n 's/^Max open files *\([0-9]*\).*/\1/p' "/proc/$console/limits")" = 32 ] ||
  fail "limit: $(grep 'open files' "/proc/$console/limits")"
descriptors() { find "/proc/$console/fd" -mindepth 1 | wc -l; }

# start_stop: one start and its stop, each answered ok, the watcher watching between them.
start_stop() {
  post /api/start
  [ "$status" = 200 ] || fail "start: $status $(cat "$dir/body") err: $(tail -5 "$dir/console.err")"
  grep -q '"message":"started pid=' "$dir/body" || fail "start: $(cat "$dir/body")"
  wait_state WATCHING
  post /api/stop
  [ "$status" = 200 ] || fail "stop: $status $(cat "$dir/body")"
}
wait_state() {  # STATE: waits until the console's status shows it
  for _ in $(seq 200); do
    request GET /api/status
    [ "$status" = 200 ] && [ "$(jq -r .state "$dir/body")" = "$1" ] && return 0
    sleep 0.05
  done
  fail "state $(jq -r .state "$dir/body" 2>/dev/null) ($status), not $1"
}
# Waits until the console holds `1` descriptors (its connections close as their clients end).
expect_descriptors() {
  for _ in $(seq 100); do [ "$(descriptors)" -le "$1" ] && return 0; sleep 0.05; done
  fail "the console holds $(descriptors) descriptors, not $1: $(ls -l "/proc/$console/fd")"
}

# --- Starts one after another: the descriptors stay as they were ---
start_stop
sleep 0.5
settled=$(descriptors)
for _ in $(seq 5); do start_stop; done
expect_descriptors "$settled"

# --- 40 idle connections: status requests, the page, a start and a stop all answered ---
open_connections 40
idle_fds=("${connections[@]}")
answered=0
for round in $(seq 39); do
  got="$(curl -s -o "$dir/body" -w '%{http_code}' --max-time 5 "$base/api/status" || true)"
  [ "$got" = 200 ] && answered=$((answered + 1))
done
[ "$answered" = 39 ] || fail "$answered of 39 status requests answered; last: $got $(cat "$dir/body")"
request GET /
[ "$status" = 200 ] || fail "page: $status $(head -c 200 "$dir/body")"
post /api/start
[ "$status" = 200 ] || fail "start beside idle connections: $status $(cat "$dir/body") err: $(tail -5 "$dir/console.err")"
wait_state WATCHING
for round in $(seq 10); do
  got="$(curl -s -o "$dir/body" -w '%{http_code}' --max-time 5 "$base/api/status" || true)"
  [ "$got" = 200 ] || fail "status $round during the watch: $got $(cat "$dir/body")"
done
post /api/stop
[ "$status" = 200 ] || fail "stop beside idle connections: $status $(cat "$dir/body")"
wait_state STOPPED
grep -q 'Too many open files' "$dir/console.err" && fail "descriptors ran out: $(cat "$dir/console.err")"
for fd in "${idle_fds[@]}"; do exec {fd}>&-; done
echo ok
