# Sourced by the build and test scripts: no run ends in silence. Each script names the step it
# is in (`step`); when it then exits non-zero, for any reason (a failed command under `set -e`,
# a check that gives up, a signal), the step's name, the command that failed and the last lines
# of the step's logs are printed on standard error before anything is cleaned up.
#
#   step [-q] NAME [LOG...]
#                        the step now running, and the log files it writes (if any); prints
#                        "== NAME" on standard output, unless -q
#   at_exit COMMAND...   a clean-up to run at exit, after a failure's report (steps_status
#                        holds the exit status then)
#   show_log FILE [N]    the last N (default 40) lines of FILE, under a line naming it

steps_script="$(basename "$0")"
steps_name="starting"
steps_logs=()
steps_command=""
steps_line=""
steps_cleanups=()

step() {
  local quiet=""
  [ "$1" != -q ] || { quiet=1; shift; }
  steps_name=$1
  shift
  steps_logs=("$@")
  steps_command=""
  [ -n "$quiet" ] || echo "== $steps_name"
}

at_exit() { steps_cleanups+=("$*"); }

show_log() {
  local file=$1 lines=${2:-40}
  if [ -s "$file" ]; then
    echo "---- the last $lines lines of $file:"
    tail -n "$lines" "$file"
    echo "----"
  else
    echo "---- $file: empty or missing"
  fi
}

steps_exit() {
  steps_status=$?
  local steps_log steps_cleanup  # (names of its own: the clean-ups see the script's variables)
  trap - ERR
  set +e
  if [ "$steps_status" != 0 ]; then
    {
      echo "$steps_script: FAILED in step: $steps_name (exit status $steps_status)"
      [ -z "$steps_command" ] ||
        echo "$steps_script: the failing command (line $steps_line): $steps_command"
      for steps_log in "${steps_logs[@]}"; do show_log "$steps_log"; done
    } >&2
  fi
  for steps_cleanup in "${steps_cleanups[@]}"; do eval "$steps_cleanup"; done
  exit "$steps_status"
}

# errtrace: the command is also recorded when it fails inside a function. A failure that does
# not end the script (under `set +e`) is not recorded.
set -E
trap '[[ $- != *e* ]] || { steps_command=$BASH_COMMAND; steps_line=$LINENO; }' ERR
trap steps_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
