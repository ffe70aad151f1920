#!/usr/bin/env bash
# The idle watcher's cost, measured from outside through /proc: `orvane --run-profile` watching
# the demo desk's chat at the default 0.3 s poll with no quotes arriving, against the simulated
# desktop daemon, with the chat pane holding HISTORY characters of earlier chat (lines of 40
# characters about another instrument; 0: the demo's two lines). Prints the watcher's CPU use
# over the window (percent of one core, all its threads) and its resident memory at the end (its
# peak, and the part that is the process's own, not mapped files), and the machine's load.
#
# usage: bench/idle_watcher.sh BUILD_DIR [SECONDS] [HISTORY...]
#   BUILD_DIR: a Release build; SECONDS: 60; HISTORY: one or more sizes, each measured with a
#   desktop and a watcher of its own (0 by default); for example 10000 100000 1000000.
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
if [ $# -gt 3 ]; then
  for size in "${@:3}"; do "$0" "$1" "$seconds" "$size"; done
  exit 0
fi
history="${3:-0}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib.sh"

bench_start_desk "$build" "$root"
[ "$history" -gt 0 ] && bench_fill_history "$history"
bench_write_profile one-shot
bench_start_watcher "$build"
sleep 1  # past the start-up

# CPU time in nanoseconds, summed over the process's threads (schedstat's run time).
cpu_ns() { cat /proc/"$watcher"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
load0="$(bench_load)"
t0="$(date +%s.%N)"; c0="$(cpu_ns)"
sleep "$seconds"
t1="$(date +%s.%N)"; c1="$(cpu_ns)"
kill -0 "$watcher" || { echo "the watcher ended: $(cat "$work/watcher.out")"; exit 1; }
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$watcher/status"; }
awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" -v rss="$(status VmRSS)" -v hwm="$(status VmHWM)" \
    -v anon="$(status RssAnon)" -v h="$history" -v l0="$load0" -v l1="$(bench_load)" 'BEGIN {
  printf "idle watcher, %d characters of history, over %.1f s: cpu %.3f %% of one core, rss %.2f MB (peak %.2f MB, own %.2f MB); load averages %s -> %s\n",
         h, t1 - t0, 100 * c / 1e9 / (t1 - t0), rss / 1024, hwm / 1024, anon / 1024, l0, l1 }'
