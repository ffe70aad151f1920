# Sourced by the watcher control's end-to-end scripts after simdesk_daemon.bash and watcher.bash:
# runs orvane-control-driver (the watcher control in a process of its own, standing in for the
# console) as a coprocess whose watcher program is the real `orvane`, and talks to it.
# Defines start_driver, ask, ask_later, reply_of, wait_state, gone, and the variable driver.
driver=""

# Starts the driver; its standard error goes to $dir/driver.err.
start_driver() {
  coproc DRIVER { exec "$build/orvane-control-driver" "$build/orvane" 2>"$dir/driver.err"; }
  driver=$DRIVER_PID
}
# Sends one command and does not wait for its answer.
ask_later() { printf '%s\n' "$1" >&"${DRIVER[1]}"; }
# Reads the answer of the last command sent into $reply.
reply_of() {  # [seconds]
  read -r -t "${1:-60}" reply <&"${DRIVER[0]}" || fail "no answer from the driver: $(cat "$dir/driver.err")"
}
# Sends one command and reads its answer into $reply.
ask() {  # command [seconds]
  ask_later "$1"
  reply_of "${2:-60}"
}
# Waits until the runtime status shows the state.
wait_state() {  # state [seconds]
  local limit=$(( ${2:-20} * 20 ))
  for _ in $(seq "$limit"); do
    [ -f "$status_file" ] && [ "$(jq -r .state "$status_file" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "state never became $1: $(cat "$status_file" 2>/dev/null)"
}
# Whether the process has ended (a zombie not yet reaped counts as ended).
gone() {  # pid
  [ ! -e "/proc/$1" ] || [ "$(sed -E 's/^[0-9]+ \(.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
# Waits until the process has ended.
wait_gone() {  # pid [seconds]
  local limit=$(( ${2:-20} * 20 ))
  for _ in $(seq "$limit"); do gone "$1" && return 0; sleep 0.05; done
  fail "process $1 still runs"
}

trap 'if [ -n "$driver" ]; then kill -9 "$driver" 2>/dev/null || true; fi
      kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true; rm -rf "$dir"' EXIT
