#!/usr/bin/env bash
# The messenger reader's polls against the simulated desktop daemon, in another process as in
# the product: bench_source_readers' BM_DaemonPollChanged (a changed pane: the length query, the
# read of the whole text or of the 200k-character tail across the messenger's memory, the lines
# and the watermark) and BM_DaemonPollUnchanged (the length query and the window tests), by pane
# size, with the machine's load.
#
# Each figure comes from a fresh process that runs that one benchmark, three times over, so that
# no earlier benchmark has grown or tuned the process's allocator; each changed poll starts with
# the memory the process holds free given back to the system, as the watcher's allocator gives
# it back between polls (bench/source_readers.cpp says how): a poll that frees its large buffers
# pays the page faults of getting them back, as the watcher does. Per poll: cpu_ms (the polling
# process's CPU time, which the load does not stretch as it does the wall time), faults (its
# page faults) and wall_ms; each run's mean over its polls, then the min/median/max of the runs.
#
#   bench/pane_read.sh BUILD_DIR [SIZE...]
#     BUILD_DIR: a Release build; SIZE: pane sizes in characters (10000 50000 100000 200000
#     250000 1000000 are built in; 250000 by default). BENCH_RUNS: runs per figure (3).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/simdesk_daemon.bash" "$(cd "$1" && pwd)"
shift
source "$root/bench/stats.sh"
command -v jq >/dev/null || { echo "jq is missing: run scripts/setup" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250000)
runs="${BENCH_RUNS:-3}"

echo "load averages before: $(bench_load)"
for bench in BM_DaemonPollChanged BM_DaemonPollUnchanged; do
  for size in "${sizes[@]}"; do
    : >"$dir/runs"
    for _ in $(seq "$runs"); do
      "$build/bench_source_readers" --benchmark_filter="^$bench/$size\$" --benchmark_format=json \
        >"$dir/run.json" 2>/dev/null
      jq -r '.benchmarks[0] | [.cpu_ms, .faults, .real_time * (if .time_unit == "us" then 0.001 else 1 end), .iterations] | @tsv' \
        "$dir/run.json" >>"$dir/runs"
    done
    echo "$bench/$size ($runs processes; per poll: cpu_ms faults wall_ms, polls)"
    sed 's/^/  /' "$dir/runs"
    echo "  cpu_ms:  $(cut -f1 "$dir/runs" | bench_spread " ms")"
    echo "  faults:  $(cut -f2 "$dir/runs" | bench_spread "")"
    echo "  wall_ms: $(cut -f3 "$dir/runs" | bench_spread " ms")"
  done
done
echo "load averages after: $(bench_load)"
