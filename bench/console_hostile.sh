#!/usr/bin/env bash
# The console beside hostile local clients, measured against a Release `orvane --serve`:
#   - its peak resident memory before and after a 40 MiB chunked POST to /api/stop without the
#     token (refused from its head; goal: under 30 MB), and how long the refusal took;
#   - the time of GET /api/status (curl's total, 20 requests) alone, beside 50 connections
#     that send their request head one line every 2 s, and (three runs) beside 64 connections,
#     the whole connection bound, that pipeline 300 page requests each and read nothing: while
#     their answers pile up and once they have all stopped taking any (goal: each under 1 s);
#   - (three runs) the same while 63 connections each send one request that waits for the
#     handler behind the trader's Apply, which waits 5 s on an admin server that never answers.
#
#   bench/console_hostile.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"

dir="$(mktemp -d)"
export LOCALAPPDATA="$dir/local" HOME="$dir/home" ORVANE_SIMDESK_SOCKET="$dir/desk.sock"
export ORVANE_CONSOLE_PORT=$((20000 + RANDOM % 40000))
unset VELMO_ADMIN_URL VELMO_DEPLOY_MODE
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT

"$build/orvane" --serve >"$dir/console.out" 2>"$dir/console.err" &
console=$!
pids+=("$console")
base="http://127.0.0.1:$ORVANE_CONSOLE_PORT"
for _ in $(seq 200); do curl -s -o /dev/null "$base/api/status" && break; sleep 0.05; done

kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$console/status"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# status_times: 20 status requests; prints how many were answered (200) and the min, median and
# max of curl's total time in ms over those answered (a connection closed unanswered is quick).
status_times() {
  for _ in $(seq 20); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 5 "$base/api/status"
    sleep 0.05
  done | awk '$1 == 200 { printf "%.2f\n", $2 * 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END {
      if (NR == 0) { print "answered 0 of 20"; exit }
      printf "answered %d of 20: min %s ms, median %s ms, max %s ms\n", NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
}

echo "resident at start: $(kb VmRSS) kB (peak $(kb VmHWM) kB)"
echo "status alone: $(status_times)"

for run in 1 2 3; do
  start=$(now_ms)
  got="$(head -c $((40 << 20)) /dev/zero |
    curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Transfer-Encoding: chunked' -H 'Expect:' \
      --data-binary @- "$base/api/stop" || true)"
  echo "40 MiB chunked without the token, run $run: $got in $(($(now_ms) - start)) ms;" \
    "peak resident $(kb VmHWM) kB"
done

fds=()
for _ in $(seq 50); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$ORVANE_CONSOLE_PORT"
  fds+=("$fd")
  printf 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&"$fd"
done
(for i in $(seq 10); do
  for fd in "${fds[@]}"; do printf 'X-Slow-%d: 1\r\n' "$i" >&"$fd" 2>/dev/null || true; done
  sleep 2
done) &
pids+=($!)
sleep 1
echo "status beside 50 slow heads: $(status_times)"
kill "${pids[-1]}" 2>/dev/null || true
for fd in "${fds[@]}"; do exec {fd}>&-; done

# The console's processor time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$console/stat"; }
printf -v one 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
requests=""
for _ in $(seq 300); do requests+="$one"; done
for run in 1 2 3; do
  fds=()
  start=$(now_ms)
  for _ in $(seq 64); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$ORVANE_CONSOLE_PORT"
    fds+=("$fd")
    printf '%s' "$requests" >&"$fd"
  done
  echo "run $run, status while 64 non-readers fill: $(status_times)"
  for _ in $(seq 240); do
    before=$(cpu_ticks); sleep 0.5
    [ $(($(cpu_ticks) - before)) -le 2 ] && break
  done
  echo "run $run, the console idle after $(($(now_ms) - start)) ms;" \
    "status beside 64 non-readers: $(status_times)"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  sleep 1
done
echo "resident at the end: $(kb VmRSS) kB (peak $(kb VmHWM) kB)"

# Requests that wait for the handler: while the trader's Apply waits on an admin server that
# never answers (a stopped console's port: the connection is taken, nothing comes back, and the
# admin link gives up after 5 s), 63 connections each send one GET /x, which waits behind it.
kill "$console" 2>/dev/null || true
wait "$console" 2>/dev/null || true
silent_port=$((ORVANE_CONSOLE_PORT + 1))
LOCALAPPDATA="$dir/silent" ORVANE_CONSOLE_PORT=$silent_port "$build/orvane" --serve \
  >"$dir/silent.out" 2>&1 &
silent=$!
pids+=("$silent")
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$silent_port/" && break; sleep 0.05; done
kill -STOP "$silent"
for run in 1 2 3; do
  VELMO_ADMIN_URL="http://127.0.0.1:$silent_port" "$build/orvane" --serve >"$dir/console.out" \
    2>"$dir/console.err" &
  console=$!
  pids+=("$console")
  for _ in $(seq 200); do curl -s -o /dev/null "$base/api/status" && break; sleep 0.05; done
  token="$(cat "$LOCALAPPDATA/Orvane-dev/web_token.txt")"
  curl -s -o /dev/null -X POST -H "x-velmo-token: $token" --max-time 20 "$base/api/profile/apply" &
  apply=$!
  sleep 0.3
  fds=()
  for _ in $(seq 63); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$ORVANE_CONSOLE_PORT"
    fds+=("$fd")
    printf 'GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&"$fd"
  done
  sleep 0.2
  echo "run $run, status while 63 requests wait behind an Apply: $(status_times)"
  wait "$apply" || true
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  kill "$console" 2>/dev/null || true
  wait "$console" 2>/dev/null || true
done
kill -CONT "$silent" 2>/dev/null || true
