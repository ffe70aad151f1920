# Sourced by scripts/test-windows: Wine's loaders, and whether this machine runs 32-bit programs.
#
# Debian's `wine`, `wineboot` and the other wrappers start Wine's 32-bit loader whenever wine32
# is installed, and that loader re-starts a 64-bit program under the 64-bit one. On a machine
# whose kernel runs no 32-bit programs (ia32 emulation off) the 32-bit loader fails at once with
# "Exec format error": so every 64-bit program is started through the 64-bit loader itself, and
# whether there is a 32-bit loader changes nothing for it. A 64-bit program that starts a 32-bit
# one (the platform tests starting the 32-bit messenger stand-in) goes through the 32-bit loader,
# as on Windows; that is done only where the machine runs 32-bit programs.

wine64_loader=/usr/lib/wine/wine64
wineserver64=/usr/lib/wine/wineserver64

# The one line said where the 32-bit cases are left out.
NO_32BIT_LINE="this machine runs no 32-bit programs (ia32 emulation is off): the 32-bit messenger read is left out"

# write_i386_probe FILE: the smallest Linux program for 32-bit x86, which exits with status 42
# (xor ebx,ebx; mov bl,42; xor eax,eax; inc eax; int 0x80): one loadable segment of 93 bytes,
# the ELF header and program header included, at 0x08048000, entered at 0x08048054.
write_i386_probe() {
  local header segment code
  header='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'  # 32-bit, little-endian
  header+='\x02\x00\x03\x00\x01\x00\x00\x00'  # an executable for Intel 80386, version 1
  header+='\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'  # entry, tables
  header+='\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'  # sizes: one program header
  segment='\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'  # LOAD, addresses
  segment+='\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'  # sizes, R+X
  code='\x31\xdb\xb3\x2a\x31\xc0\x40\xcd\x80'
  printf "$header$segment$code" >"$1"
  chmod +x "$1"
}

# runs_32bit_programs PROBE: starts the probe (write_i386_probe's program). Succeeds when it ran
# (status 42), fails when the kernel refused it as a format it cannot execute ("Exec format
# error"); any other end is not an answer: it is said, and the function exits the script.
runs_32bit_programs() {
  local probe=$1 out status
  set +e
  out="$("$probe" 2>&1)"
  status=$?
  set -e
  [ "$status" = 42 ] && return 0
  if [ "$status" = 126 ] && grep -q "Exec format error" <<<"$out"; then return 1; fi
  echo "the 32-bit probe $probe ended with status $status, neither ran nor was refused:" \
    "${out:-(no output)}" >&2
  exit 1
}

# plan_32bit ANSWER (yes or no): what a run does with 32-bit programs. Sets `packages_32bit`
# (the 32-bit Wine and compiler, only where they can run) and `win32_tests_left_out` (a gtest
# negative pattern: the 32-bit cases of the platform tests, where they cannot), and says once
# when they are left out.
plan_32bit() {
  if [ "$1" = yes ]; then
    packages_32bit=(wine32:i386 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
                    binutils-mingw-w64-i686 mingw-w64-i686-dev)
    win32_tests_left_out=""
  else
    packages_32bit=()
    win32_tests_left_out="Bitness/Messenger.*/Bits32"
    echo "$NO_32BIT_LINE"
  fi
}
