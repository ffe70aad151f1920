#!/usr/bin/env bash
# Requests that wait for the console's handler cannot lock the trader's reads out, with the real
# `orvane --serve`: while the trader's Apply waits on an admin server that never answers (a
# stopped console's port: the connection is taken and nothing comes back), 63 local connections
# each send one request that waits behind it. The status and the page are answered at once
# meanwhile; the requests past the ones that may wait are refused with 503 and a word of why,
# never closed in silence, and those that waited are answered once the Apply is over.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

# The silent admin server: a console of its own (on a free port), stopped once it serves.
for _ in $(seq 20); do
  silent_port=$((20000 + RANDOM % 40000))
  LOCALAPPDATA="$dir/silent" ORVANE_CONSOLE_PORT=$silent_port "$build/orvane" --serve \
    >"$dir/silent.out" 2>&1 &
  silent=$!
  console_pids+=("$silent")
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$silent_port/api/status" && break
    kill -0 "$silent" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$silent" 2>/dev/null && break
done
kill -STOP "$silent"
export VELMO_ADMIN_URL="http://127.0.0.1:$silent_port"
start_console

post /api/profile/apply &
apply=$!
sleep 0.3
open_connections 63 $'GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
waiting=("${connections[@]}")
sleep 0.3
kill -0 "$apply" 2>/dev/null || fail "the Apply did not wait on the silent admin server"
for round in $(seq 5); do
  got="$(curl -s -o "$dir/status" -w '%{http_code} %{time_total}' --max-time 2 "$base/api/status" || true)"
  [ "${got%% *}" = 200 ] || fail "status $round while requests wait behind the Apply: $got"
  echo "status $round: ${got#* } s"
done
got="$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$base/" || true)"
[ "$got" = 200 ] || fail "page while requests wait behind the Apply: $got"
kill -0 "$apply" 2>/dev/null || fail "the Apply ended before the reads were checked"
wait "$apply" || true

# What each waiting connection got: 503 with its text, or (once the Apply was over) 404.
readers=()
for fd in "${waiting[@]}"; do
  (timeout 3 cat <&"$fd" >"$dir/answer.$fd" || true) &
  readers+=("$!")
done
wait "${readers[@]}"
refused=0 answered=0
for fd in "${waiting[@]}"; do
  if grep -aq '^HTTP/1.1 503 ' "$dir/answer.$fd"; then
    grep -aq 'Too many requests are waiting for the console; try again' "$dir/answer.$fd" ||
      fail "a refusal without its text: $(cat "$dir/answer.$fd")"
    refused=$((refused + 1))
  elif grep -aq '^HTTP/1.1 404 ' "$dir/answer.$fd"; then
    answered=$((answered + 1))
  else
    fail "a waiting connection got: $(head -c 300 "$dir/answer.$fd")"
  fi
  exec {fd}>&-
done
echo "$answered answered, $refused refused"
[ "$refused" -gt 0 ] && [ "$answered" -gt 0 ] || fail "$answered answered, $refused refused"
kill -CONT "$silent"
echo ok
