#!/usr/bin/env bash
# The build and test scripts never end in silence (scripts/lib/steps.sh): whatever ends a run
# with a non-zero status, the step it was in is named with the failing command and the last
# lines of the step's logs, before the run's clean-up removes them; a run that passes says
# nothing of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A script of two steps; the second writes a log of 100 lines and then ends as $1 says. Its
# clean-up removes the log, as test-windows removes its scratch folder.
cat >"$dir/run.sh" <<EOF2
set -euo pipefail
. "$root/scripts/lib/steps.sh"
log="$dir/step.log"
at_exit 'echo "clean-up: status \$steps_status, log \$([ -e "\$log" ] && echo there || echo gone)"; rm -f "\$log"'
step "the first step"
set +e; grep -q tolerated /dev/null; set -e
step "the second step" "\$log"
seq 100 | sed 's/^/log line /' >"\$log"
case "\$1" in
  command) grep -q never-there "\$log" ;;
  function) check() { ls $dir/missing; }; check ;;
  exit) echo "FAIL: given up" >&2; exit 3 ;;
  signal) kill -TERM \$\$; sleep 5 ;;
  pass) ;;
esac
echo done
EOF2

# how it ends  status  the failing command named
cases=(
  "command  1   grep -q never-there"
  "function 2   ls $dir/missing"
  "exit     3   -"
  "signal   143 -"
)
for case in "${cases[@]}"; do
  read -r how want command <<<"$case"
  set +e
  bash "$dir/run.sh" "$how" >"$dir/out" 2>"$dir/err"
  status=$?
  set -e
  [ "$status" = "$want" ] || fail "$how: exit status $status, not $want"
  grep -qx "run.sh: FAILED in step: the second step (exit status $want)" "$dir/err" \
    || fail "$how: the step is not named: $(cat "$dir/err")"
  if [ "$command" = - ]; then
    ! grep -q "failing command" "$dir/err" || fail "$how: a command is blamed: $(cat "$dir/err")"
  else
    grep -q "failing command (line [0-9]*): $command" "$dir/err" \
      || fail "$how: the command is not named: $(cat "$dir/err")"
  fi
  # The log's last 40 lines, not more, and only then the clean-up.
  grep -qx "log line 100" "$dir/err" && grep -qx "log line 61" "$dir/err" \
    || fail "$how: no log tail: $(cat "$dir/err")"
  ! grep -qx "log line 60" "$dir/err" || fail "$how: more than the tail"
  [ "$(tail -n1 "$dir/out")" = "clean-up: status $want, log there" ] \
    || fail "$how: the clean-up: $(cat "$dir/out")"
done

bash "$dir/run.sh" pass >"$dir/out" 2>"$dir/err" || fail "pass: $(cat "$dir/err")"
[ ! -s "$dir/err" ] || fail "pass: said $(cat "$dir/err")"
[ "$(grep -v '^==' "$dir/out")" = $'done\nclean-up: status 0, log there' ] \
  || fail "pass: $(cat "$dir/out")"
grep -qx "== the second step" "$dir/out" || fail "the steps are not announced: $(cat "$dir/out")"
echo "a failing step is named with its command and log tail; a passing run says nothing"
