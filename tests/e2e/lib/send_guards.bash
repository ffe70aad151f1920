# Sourced by the sender's end-to-end scripts after watcher.bash: Notepad's input box, fresh runs
# under an injected fault, and what a send that did not go out leaves behind.
notepad_edit() { "$desk" windows | jq -r '[.[] | select(.class == "Edit")][0].hwnd'; }
notepad_text() { "$desk" received notepad | grep '^text: ' | sed 's/^text: //' | tr '\n' '|'; }
notepad_events() { "$desk" received notepad | grep -c "^event: $1" || true; }
set_notepad_text() {  # text (JSON string)
  "$desk" call desktop.set_window "{\"hwnd\": $(notepad_edit), \"text\": $1}" >/dev/null
}
# A fresh desktop (the first run has it already) watched by a new run.
first_run=1
watch_fresh() {
  [ "$first_run" = 1 ] || restart_desk
  first_run=0
  write_profile
  start_watching
}
# The quote whose P&L triggers the confirmation "25-10 47- ㅎㅈ", with a fault added first
# (fault add's options).
quote_under_fault() {
  "$desk" fault add "$@" >/dev/null
  chat "25-10 47+"
}
# What a failed send leaves: the run's error, the send step's record and the run's, no timing
# row, no SENT anywhere.
expect_unsent() {  # message
  expect_error_exit "$1"
  [ "$(jq -r .detail.state "$audit_file" | tr '\n' ' ')" = "ERROR ERROR " ] \
    || fail "records: $(cat "$audit_file")"
  [ ! -e "$perf_file" ] || fail "a timing row for a failed send"
  messages | grep -Eq '^INFO (MESSAGE_SENT|SENT)' && fail "a failed send logged as sent: $(messages)"
  return 0
}
