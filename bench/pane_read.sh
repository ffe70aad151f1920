#!/usr/bin/env bash
# The messenger reader's polls against the simulated desktop daemon, in another process as in
# the product: bench_source_readers' BM_DaemonPoll* (a changed pane: the length query, the read
# of the whole text or of the 200k-character tail across the messenger's memory, the lines and
# the watermark; an unchanged pane: the length query and the window tests), by pane size, with
# the machine's load. Extra arguments go to the benchmark program (--benchmark_repetitions=3,
# --benchmark_filter=BM_DaemonPollChanged).
#
#   bench/pane_read.sh BUILD_DIR [BENCHMARK_ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/simdesk_daemon.bash" "$(cd "$1" && pwd)"
shift
source "$root/bench/stats.sh"
echo "load averages before: $(bench_load)"
"$build/bench_source_readers" --benchmark_filter=BM_Daemon "$@"
echo "load averages after: $(bench_load)"
