#!/usr/bin/env bash
# The console beside hostile local clients, measured against a Release `orvane --serve`:
#   - its peak resident memory before and after a 40 MiB chunked POST to /api/stop without the
#     token (refused from its head; goal: under 30 MB), and how long the refusal took;
#   - the time of GET /api/status (curl's total, 20 requests) alone, beside 50 connections
#     that send their request head one line every 2 s, and (three runs) beside 64 connections,
#     the whole connection bound, that pipeline 300 page requests each and read nothing: while
#     their answers pile up and once they have all stopped taking any (goal: each under 1 s).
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
