#!/usr/bin/env bash
# scripts/test-windows finds out whether this machine runs 32-bit programs before it installs or
# builds anything for them (scripts/lib/wine.sh). Each answer of the probe and what the run then
# does: a program the kernel refuses as a format it cannot execute (as a kernel with ia32
# emulation off refuses the 32-bit probe) leaves out the 32-bit cases with one line said; a probe
# that runs keeps them and installs 32-bit Wine; a probe that does neither stops the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../../scripts/lib/wine.sh
. "$root/scripts/lib/wine.sh"

# The probe itself: a 32-bit x86 ELF executable, which runs (and exits 42) wherever 32-bit
# programs run; checked with an i386 emulator where one is installed.
write_i386_probe "$dir/probe32"
readelf -h "$dir/probe32" >"$dir/header" 2>&1 || fail "the probe is no ELF file: $(cat "$dir/header")"
grep -qE 'Class: +ELF32' "$dir/header" && grep -qE 'Machine: +Intel 80386' "$dir/header" &&
  grep -qE 'Type: +EXEC' "$dir/header" || fail "the probe's header: $(cat "$dir/header")"
if command -v qemu-i386 >/dev/null; then
  set +e; qemu-i386 "$dir/probe32"; status=$?; set -e
  [ "$status" = 42 ] || fail "the probe under qemu-i386 exited $status, not 42"
fi
# On this machine it gives one of the two answers, never an error.
(runs_32bit_programs "$dir/probe32" || true) 2>"$dir/err" || fail "no answer: $(cat "$dir/err")"

# Stand-ins for the probe on the two kinds of machine, and for a broken one:
#   refused: an ELF executable for a machine no kernel of ours runs (the probe, machine 0xffff)
#   runs:    a program that exits 42
#   crashes, fails: neither answer
{ head -c 18 "$dir/probe32"; printf '\xff\xff'; tail -c +21 "$dir/probe32"; } >"$dir/refused"
chmod +x "$dir/refused"
printf '#!/bin/sh\nexit 42\n' >"$dir/runs"
printf '#!/bin/sh\nkill -SEGV $$\n' >"$dir/crashes"
printf '#!/bin/sh\necho no such loader >&2\nexit 1\n' >"$dir/fails"
chmod +x "$dir/runs" "$dir/crashes" "$dir/fails"

# program  answer  line said  32-bit packages  platform tests left out
cases=(
  "refused no  yes none Bitness/Messenger.*/Bits32"
  "runs    yes no  wine32:i386 -"
)
for case in "${cases[@]}"; do
  read -r program want said packages left_out <<<"$case"
  if runs_32bit_programs "$dir/$program" 2>"$dir/err"; then got=yes; else got=no; fi
  [ "$got" = "$want" ] || fail "$program: answered $got, not $want ($(cat "$dir/err"))"
  plan_32bit "$got" >"$dir/said"
  if [ "$said" = yes ]; then
    [ "$(cat "$dir/said")" = "this machine runs no 32-bit programs (ia32 emulation is off): the 32-bit messenger read is left out" ] \
      || fail "$program: said $(cat "$dir/said")"
  else
    [ ! -s "$dir/said" ] || fail "$program: said $(cat "$dir/said")"
  fi
  if [ "$packages" = none ]; then
    [ ${#packages_32bit[@]} = 0 ] || fail "$program: installs ${packages_32bit[*]}"
  else
    printf '%s\n' "${packages_32bit[@]}" | grep -qx "$packages" \
      || fail "$program: does not install $packages: ${packages_32bit[*]}"
    printf '%s\n' "${packages_32bit[@]}" | grep -q i686 \
      || fail "$program: no 32-bit compiler: ${packages_32bit[*]}"
  fi
  [ "${win32_tests_left_out:--}" = "$left_out" ] \
    || fail "$program: leaves out '${win32_tests_left_out}', not '$left_out'"
done

# A probe that neither ran nor was refused stops the run, saying how it ended.
for program in crashes fails; do
  set +e
  (runs_32bit_programs "$dir/$program") >"$dir/out" 2>&1
  status=$?
  set -e
  [ "$status" != 0 ] || fail "$program: the run went on"
  grep -q "the 32-bit probe $dir/$program ended with status" "$dir/out" \
    || fail "$program: said $(cat "$dir/out")"
done
grep -q "no such loader" "$dir/out" || fail "the probe's own words are not shown: $(cat "$dir/out")"
echo "the 32-bit probe: both answers and a broken probe handled"
