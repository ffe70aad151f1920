#!/usr/bin/env bash
# How long a new user waits: times the README's two commands (scripts/demo until the console
# prints its address, scripts/test-all to its end), the Linux suite alone (scripts/test) and
# .ci/run, each from a new clone of the repository with no build caches, on N cores only
# (taskset). Each run clones anew; the figures of every run and their min/median/max go to the
# standard output and to OUT/summary.txt, each run's output (with seconds since its start on
# every line) beside it.
#
#   bench/fresh_clone.sh [-c CORES] [-s FIRST] [-n RUNS] [-r REV] [-o OUT] [demo|test|all|ci]...
#     -c CORES  how many cores (default: all of them)
#     -s FIRST  the first of them (default 0): runs on other cores can go side by side
#     -n RUNS   runs of each command (default 3)
#     -r REV    the commit to clone (default HEAD of this repository)
#     -o OUT    where the logs go (default: a new folder under /tmp)
#     commands: any of demo, test, all, ci (default: demo test)
#
# No cache is used: the compiler cache is turned off (CMAKE_*_COMPILER_LAUNCHER unset,
# CCACHE_DISABLE), the Windows libraries are built into a new ORVANE_WINDOWS_DEPS folder of the
# run's own, npm downloads into a new cache folder, and the clone has no build folders and no
# node_modules. The Debian packages are the machine's: installing them is not timed. The
# machine's load averages are recorded before and after each run, since a shared machine's other
# work slows a run down.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="$(nproc)"
runs=3
rev=HEAD
out=""
first=0
while getopts c:s:n:r:o: opt; do
  case "$opt" in
    c) cores="$OPTARG" ;;
    s) first="$OPTARG" ;;
    n) runs="$OPTARG" ;;
    r) rev="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=(demo test)
commit="$(git -C "$root" rev-parse "$rev")"
out="${out:-$(mktemp -d /tmp/orvane-fresh-clone.XXXXXX)}"
mkdir -p "$out"
cpus="$first-$((first + cores - 1))"

unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER ORVANE_TEST_BUILD_DIR \
  ORVANE_DEMO_BUILD_DIR ORVANE_FUZZ_BUILD_DIR ORVANE_WINDOWS_BUILD_DIR ORVANE_SIMDESK_SOCKET
export CCACHE_DISABLE=1

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Microseconds since the epoch.
now_us() { local t=$EPOCHREALTIME; echo $((10#${t//[.,]/})); }
# Seconds since `start` (in microseconds), to a tenth.
since() { local d=$(($(now_us) - $1)); printf '%d.%d' $((d / 1000000)) $((d / 100000 % 10)); }

# stamp START: each line of the standard input, prefixed with the seconds since START.
stamp() {
  local line t d
  while IFS= read -r line; do
    t=$EPOCHREALTIME
    d=$((10#${t//[.,]/} - $1))
    printf '%5d.%d %s\n' $((d / 1000000)) $((d / 100000 % 10)) "$line"
  done
}

# The processor time (user and system, whole seconds) of this shell's finished children; `times`
# runs in this shell (in a pipe or a $(...) it would speak for a new one).
children_cpu() {
  local m s t total=0 file
  file="$(mktemp)"
  times >"$file"
  for t in $(tail -n1 "$file"); do
    m=${t%%m*}; s=${t#*m}; s=${s%s}
    total=$((total + m * 60 + 10#${s%[.,]*}))
  done
  rm -f "$file"
  cpu_total=$total
}

# run_one COMMAND N: one timed run in a new clone; prints "seconds status tests".
run_one() {
  local what=$1 n=$2 work clone log start status seconds cpu
  work="$(mktemp -d /tmp/orvane-fresh.XXXXXX)"
  clone="$work/orvane"
  log="$out/$what-$n.log"
  git clone -q --no-local "$root" "$clone"
  git -C "$clone" checkout -q "$commit"
  export ORVANE_WINDOWS_DEPS="$work/windows-deps" npm_config_cache="$work/npm-cache"
  echo "load before: $(load)" >"$log"
  children_cpu
  cpu=$cpu_total
  start=$(now_us)
  set +e
  case "$what" in
    demo)
      # Until the demo prints the console's address; then the demo and everything it started
      # (one process group) are ended.
      local fifo="$work/demo.out" port=$((20000 + RANDOM % 40000)) pid line
      mkfifo "$fifo"
      ORVANE_CONSOLE_PORT=$port \
        setsid taskset -c "$cpus" "$clone/scripts/demo" >"$fifo" 2>&1 </dev/null &
      pid=$!
      while IFS= read -r line; do
        echo "$line"
        [[ "$line" != *"http://127.0.0.1:$port/"* ]] || break
      done <"$fifo" | stamp "$start" >>"$log"
      status=0
      grep -q "http://127.0.0.1:$port/" "$log" || status=1
      seconds="$(since "$start")"
      kill -TERM -- "-$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      ;;
    test | all | ci)
      local script=scripts/test
      [ "$what" = all ] && script=scripts/test-all
      [ "$what" = ci ] && script=.ci/run
      (cd "$clone" && exec taskset -c "$cpus" "$script" </dev/null) 2>&1 | stamp "$start" >>"$log"
      status=${PIPESTATUS[0]}
      seconds="$(since "$start")"
      ;;
  esac
  set -e
  children_cpu
  cpu=$((cpu_total - cpu))
  echo "load after: $(load)" >>"$log"
  echo "processor time: $cpu s" >>"$log"
  rm -rf "$work"
  local tests
  tests="$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | head -n1)"
  echo "${seconds%.*} $status $cpu ${tests:--}"
}

# Minutes and seconds.
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

{
  echo "commit $commit, cores $cpus of $(nproc --all), $runs run(s) each, $(date -Is)"
  for what in "${commands[@]}"; do
    times=()
    for n in $(seq "$runs"); do
      before="$(load)"
      read -r seconds status cpu tests < <(run_one "$what" "$n")
      result=ok
      [ "$status" = 0 ] || result="FAILED (log: $out/$what-$n.log)"
      [ "$tests" = - ] || result="$result, $tests tests"
      echo "$what run $n: $(mmss "$seconds") $result; processor time $(mmss "$cpu");" \
        "load before $before, after $(load)"
      times+=("$seconds")
    done
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    echo "$what: min $(mmss "${sorted[0]}") median $(mmss "${sorted[$((runs / 2))]}")" \
      "max $(mmss "${sorted[$((runs - 1))]}")"
  done
} | tee "$out/summary.txt"
