#!/usr/bin/env bash
# The watcher's own time per quote, measured from outside against the simulated desktop daemon:
# `orvane --run-profile` watches the demo desk in loop mode (mode 2, the confirmation typed into
# Notepad), and quotes that meet the rule are put into the chat one at a time. The daemon's
# journal gives the time of every call the watcher makes; for each quote:
#
#   from append the time from the chat append to the Enter in Notepad, both as the daemon saw them;
#   from poll   the time from the length query of the poll that sees the quote to the Enter (the
#               wait for that poll, up to one poll period, left out);
#   sleeps      the sleeps the watcher makes within that time (the pad before a send and the
#               sender's pauses, all whole multiples of 50 ms): every gap between two of its calls
#               counted as the whole multiples of 50 ms it holds, so that what a sleep overran
#               counts as the watcher's own time;
#   overhead    from poll less sleeps: the watcher's own work plus its waits for the desktop.
#
#   watcher cpu the CPU time the watcher process used from the append until its records of the
#               quote were written (from /proc; the polls while it waited for the quote included).
#
# The workbook recalculates at once (its demo delay set to 0), so no workbook wait is counted.
# Prints one line per quote and the min/median/max of the overhead.
#
#   bench/quote_latency.sh BUILD_DIR [QUOTES] [HISTORY_CHARS]
#     BUILD_DIR: a Release build; QUOTES: 8; HISTORY_CHARS: chat history put into the pane
#     before the watch starts (lines of 40 characters about another instrument), 0 by default.
set -euo pipefail
build="$(cd "$1" && pwd)"
quotes="${2:-8}"
history="${3:-0}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib.sh"
command -v jq >/dev/null || { echo "jq is missing: run scripts/setup" >&2; exit 1; }

bench_start_desk "$build" "$root"
desk call excel.set_recalc_delay '{"seconds": 0}' >/dev/null
[ "$history" -gt 0 ] && bench_fill_history "$history"
bench_write_profile loop
bench_start_watcher "$build"

cpu_ns() { cat /proc/"$watcher"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
sent_count() { tr -d "\r" <"$data/logs/watcher.log" | grep -c " SENT$" || true; }
desk call journal.start >/dev/null
for i in $(seq "$quotes"); do
  before="$(sent_count)"
  cpu0="$(cpu_ns)"
  desk call chat.append "$(printf '{"room": "Bond Desk", "sender": "kim", "time": "10:%02d:%02d", "text": "25-10 47+"}' $((i / 60)) $((i % 60)))" >/dev/null
  # Waits on the watcher's log, not on the daemon, so that the journal holds the watcher's
  # calls alone.
  for _ in $(seq 400); do [ "$(sent_count)" -gt "$before" ] && break; sleep 0.05; done
  [ "$(sent_count)" -gt "$before" ] || { echo "quote $i was not confirmed:" >&2; tail -5 "$data/logs/watcher.log" >&2; exit 1; }
  sleep 0.4  # the poll's records and the next poll's start
  echo $(($(cpu_ns) - cpu0)) >>"$work/cpu.txt"
done
desk call journal.take >"$work/journal.json"
[ -n "${BENCH_KEEP_JOURNAL:-}" ] && cp "$work/journal.json" "$BENCH_KEEP_JOURNAL"

jq -r '
  [.[] | select(.method | test("^(journal|desktop|stats)") | not)] as $c
  | [range(0; $c | length) | select($c[.].method == "chat.append")] as $appends
  | $appends[] as $a
  | first(range($a + 1; $c | length) | select($c[.].method == "message.get_text_length")) as $p
  | first(range($p; $c | length) | select($c[.].method == "input.enter")) as $e
  | [range($p; $e) | select($c[. + 1].method != "chat.append") | $c[. + 1].at - $c[.].at] as $gaps
  | ($gaps | map((. / 0.05 | floor) * 50) | add) as $sleeps
  | [($c[$e].at - $c[$p].at) * 1000, $sleeps, ($e - $p), ([$gaps[] | select(. >= 0.05)] | length),
     ($c[$e].at - $c[$a].at) * 1000]
  | @tsv' "$work/journal.json" >"$work/quotes.tsv"

echo "history: $history characters; load averages: $(bench_load)"
paste "$work/quotes.tsv" "$work/cpu.txt" | awk -F'\t' '{ printf "quote %d: from append %.1f ms, from poll %.2f ms, sleeps %.0f ms (in %d gaps), overhead %.2f ms, %d desktop calls; watcher cpu %.2f ms\n", NR, $5, $1, $2, $4, $1 - $2, $3, $6 / 1e6 }'
echo "watcher cpu per quote: $(awk '{ print $1 / 1e6 }' "$work/cpu.txt" | bench_spread " ms")"
echo "overhead per quote: $(awk -F'\t' '{ print $1 - $2 }' "$work/quotes.tsv" | bench_spread " ms")"
