# Sourced by setup.sh and wine-env.sh: what this host can run.
#
#   lorn_host_runs_32bit   true when the kernel executes 32-bit x86 programs
#                          (asked once; the answer is kept in LORN_HOST32)

# A 93-byte static i386 program that only exits with 0: it needs no 32-bit
# library, so it tells the kernel's answer alone. Hosts whose kernel has
# IA-32 emulation turned off refuse it with "Exec format error".
_lorn_write_i386_probe() {
  # ELF header: 32-bit, little-endian, executable, i386, entry 0x08048054,
  # one program header at 52.
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
  # One loadable, readable and executable segment: the whole file at 0x08048000.
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
  # mov eax, 1 (exit); xor ebx, ebx; int 0x80
  printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80'
}

lorn_host_runs_32bit() {
  if [ -z "${LORN_HOST32:-}" ]; then
    local dir
    dir=$(mktemp -d)
    _lorn_write_i386_probe > "$dir/probe"
    chmod +x "$dir/probe"
    if "$dir/probe" 2>/dev/null; then LORN_HOST32=yes; else LORN_HOST32=no; fi
    rm -rf "$dir"
    export LORN_HOST32
  fi
  [ "$LORN_HOST32" = yes ]
}
