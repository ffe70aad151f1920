#!/usr/bin/env bash
# The console against hostile local clients over real sockets: fifty connections that send
# their request head one line every few seconds do not delay the trader's status request and
# are closed at the head's deadline, nor do 64 that pipeline requests and read nothing; a large
# chunked body without the token is refused from its head, before the body is read, without the
# console's memory growing; a chunked body over the cap is refused with 413; duplicate Host or
# Origin headers are refused; pipelined requests each get their answer; a request line with a
# lower-case method is refused and its connection closed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

start_console

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# raw BYTES: sends the bytes (printf escapes) on a new connection and leaves what came back in
# $dir/raw, read until the console closes the connection (or 8 s: a connection left open is
# closed at the 10 s deadline); sets raw_ms to how long that took.
raw() {
  local fd start
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  start=$(now_ms)
  printf "$1" >&"$fd"
  timeout 8 cat <&"$fd" >"$dir/raw" || true
  raw_ms=$(($(now_ms) - start))
  exec {fd}>&-
}
# answers: the statuses of the answers that came back, in order (an answer follows the body
# of the one before on the same line).
answers() { grep -ao 'HTTP/1\.1 [0-9][0-9][0-9] ' "$dir/raw" | cut -d' ' -f2 | paste -sd' '; }
quick() { [ "$raw_ms" -lt 7500 ] || fail "$1: the connection stayed open"; }
# The console's peak resident memory in kB.
peak_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$console/status"; }

# --- Duplicate headers: two Host or two Origin headers are refused, whichever comes first ---
raw 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n'
[ "$(answers)" = 400 ] || fail "two Host headers: $(cat "$dir/raw")"
raw 'GET /api/status HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\n\r\n'
[ "$(answers)" = 400 ] || fail "two Host headers, the loopback one last: $(cat "$dir/raw")"
raw 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n'
[ "$(answers)" = 400 ] || fail "two Origin headers: $(cat "$dir/raw")"

# --- Pipelined requests: two in one write, each answered, in order ---
raw 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /static/console.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'
[ "$(answers)" = "200 200" ] || fail "pipelined: $(answers): $(head -c 600 "$dir/raw")"
grep -aq '"state":"STOPPED"' "$dir/raw" || fail "pipelined: no status body"
grep -aq 'text/css' "$dir/raw" || fail "pipelined: no style sheet"
quick "pipelined with Connection: close"

# --- A lower-case method: 400, and the connection is closed ---
raw 'get /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
[ "$(answers)" = 400 ] || fail "lower-case method: $(cat "$dir/raw")"
quick "lower-case method"

# --- Chunked bodies: the cap holds, and the guard runs before the body is read ---
chunked_post() {  # PATH MiB [curl options...]: a chunked POST of that many MiB of zeros
  local path="$1" mib="$2"; shift 2
  head -c "$((mib << 20))" /dev/zero |
    curl -s -o "$dir/body" -w '%{http_code}' -X POST -H 'Transfer-Encoding: chunked' \
      -H 'Expect:' -H 'Content-Type: application/json' --data-binary @- "$@" "$base$path" || true
}
got="$(chunked_post /api/profile 3 -H "x-velmo-token: $token")"
[ "$got" = 413 ] || fail "3 MiB chunked body with the token: $got $(head -c 200 "$dir/body")"
# An empty chunked body reaches the handler, which takes it for JSON and fails.
got="$(chunked_post /api/profile 0 -H "x-velmo-token: $token")"
[ "$got" = 500 ] || fail "empty chunked body with the token: $got $(cat "$dir/body")"

before_kb="$(peak_kb)"
start=$(now_ms)
got="$(chunked_post /api/stop 40)"
ms=$(($(now_ms) - start))
after_kb="$(peak_kb)"
[ "$got" = 401 ] || fail "40 MiB chunked body without the token: $got $(cat "$dir/body")"
[ "$(cat "$dir/body")" = '{"error":"unauthorized"}' ] || fail "refusal body $(cat "$dir/body")"
# The body is never held: the peak grows by far less than the 40 MiB sent.
[ $((after_kb - before_kb)) -lt 8192 ] \
  || fail "peak resident memory grew from $before_kb kB to $after_kb kB"
echo "40 MiB refused in $ms ms; peak resident memory $before_kb kB -> $after_kb kB"
[ ! -e "$data/watcher.stop" ] || fail "the stop ran without the token"

# --- Slow heads: fifty connections each sending a header line every 2 s ---
open_connections 50 $'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n'
slow_fds=("${connections[@]}")
slow_writer() {  # keeps every slow connection sending, one header line each 2 s, for 30 s
  for i in $(seq 15); do
    for fd in "${slow_fds[@]}"; do printf 'X-Slow-%d: 1\r\n' "$i" >&"$fd" 2>/dev/null || true; done
    sleep 2
  done
}
slow_writer &
writer=$!
console_pids+=("$writer")
slow_start=$(date +%s)
# The moment the console closes the first of them (nothing comes back on it before).
(timeout 60 cat <&"${slow_fds[0]}" >"$dir/slow" || true; date +%s >"$dir/slow-closed") &
console_pids+=("$!")
# The trader's status request is answered all the while, well before a head's deadline.
for round in $(seq 6); do
  start=$(now_ms)
  got="$(curl -s -o "$dir/body" -w '%{http_code}' --max-time 5 "$base/api/status" || true)"
  [ "$got" = 200 ] || fail "status request $round beside 50 slow heads: $got after $(($(now_ms) - start)) ms"
  sleep 1
done
# A head that is not whole 10 s after its first byte is closed: the deadline is for the whole
# head, not for each read (the writer renews those for 30 s, so a deadline for each read would
# close it after 40 s).
for _ in $(seq 1200); do [ -s "$dir/slow-closed" ] && break; sleep 0.05; done
[ -s "$dir/slow-closed" ] || fail "the reader of a slow head did not end"
closed_after=$(($(cat "$dir/slow-closed") - slow_start))
[ "$closed_after" -le 25 ] || fail "a slow head was closed only after $closed_after s"
kill "$writer" 2>/dev/null || true
for fd in "${slow_fds[@]}"; do exec {fd}>&-; done
request GET /api/status
[ "$status" = 200 ] || fail "status after the slow heads: $status"

# --- Clients that never read: the connection bound (64) filled with clients that pipeline
# requests for the page's script (far more than the socket buffers hold) and read nothing ---
# The console's processor time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$console/stat"; }
printf -v one 'GET /static/console.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
requests=""
for _ in $(seq 300); do requests+="$one"; done
open_connections 64 "$requests"
pipe_fds=("${connections[@]}")
status_within() {  # SECONDS WHAT
  start=$(now_ms)
  got="$(curl -s -o "$dir/body" -w '%{http_code}' --max-time "$1" "$base/api/status" || true)"
  [ "$got" = 200 ] || fail "status request $2: $got after $(($(now_ms) - start)) ms"
  echo "status request $2: $(($(now_ms) - start)) ms"
}
# The trader's status request is answered while their answers pile up (then after one request
# of each of the others, which the handler takes in turn), and within a second once every one
# of them has stopped taking any (the console idle, its answers waiting in full sockets).
for round in $(seq 3); do status_within 10 "$round while the non-readers fill"; done
for _ in $(seq 120); do
  before=$(cpu_ticks); sleep 0.5
  [ $(($(cpu_ticks) - before)) -le 5 ] && break
done
for round in $(seq 5); do status_within 1 "$round beside 64 clients that read nothing"; done
for fd in "${pipe_fds[@]}"; do exec {fd}>&-; done
request GET /api/status
[ "$status" = 200 ] || fail "status after the clients that read nothing: $status"
echo ok
