# i386 programs on kernels that cannot run 32-bit code: qemu-i386 in user
# mode, registered with binfmt_misc. Sourced by the CI steps that need it,
# after scripts/lib/packages.sh. Every function stops the step with a
# message on stderr, prefixed by $step_name, when it cannot do its part.

step_name=${step_name:-i386}

step_fail() {
  echo "${step_name}: $*" >&2
  exit 1
}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

ensure_i386_architecture() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  echo "Adding the i386 architecture to dpkg"
  "${as_root[@]}" dpkg --add-architecture i386 || step_fail "cannot add the i386 architecture"
  "${as_root[@]}" apt-get update -qq || step_fail "apt-get update failed after adding i386"
}

# qemu-user-static from bookworm-backports: bookworm's own 7.2 hangs in
# wineboot under load, 8 and later do not.
qemu_min_version=1:8
ensure_backports_qemu() {
  local installed
  installed=$(dpkg-query -W -f='${Status} ${Version}' qemu-user-static 2>/dev/null || true)
  if [[ $installed == "install ok installed "* ]] &&
     dpkg --compare-versions "${installed##* }" ge "$qemu_min_version"; then
    return 0
  fi
  . /etc/os-release
  [ "${VERSION_CODENAME:-}" = bookworm ] ||
    step_fail "qemu from bookworm-backports needs Debian 12 (this is ${PRETTY_NAME:-unknown})"
  local list=/etc/apt/sources.list.d/bookworm-backports.sources
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding bookworm-backports to apt's sources ($list)"
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      "${as_root[@]}" tee "$list" >/dev/null || step_fail "cannot write $list"
  fi
  echo "Installing qemu-user-static from bookworm-backports"
  "${as_root[@]}" apt-get update -qq || step_fail "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    -t bookworm-backports qemu-user-static >/dev/null ||
    step_fail "cannot install qemu-user-static from bookworm-backports"
  installed=$(dpkg-query -W -f='${Version}' qemu-user-static)
  dpkg --compare-versions "$installed" ge "$qemu_min_version" ||
    step_fail "qemu-user-static $installed was installed; $qemu_min_version or later is needed"
}

# qemu-i386-static for every i386 ELF executable (static or dynamic). F:
# the kernel opens the interpreter now, so it works in any mount namespace.
# O: the kernel opens the program and hands qemu the descriptor, so that a
# program that may be run but not read runs as it would natively. An entry
# left by an earlier run or another package is replaced unless it is this.
register_qemu_i386() {
  local binfmt=/proc/sys/fs/binfmt_misc
  local interpreter=/usr/bin/qemu-i386-static
  local registration=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$interpreter"':OF'
  [ -x "$interpreter" ] || step_fail "$interpreter is missing"
  if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" ||
      step_fail "cannot mount binfmt_misc on $binfmt"
  fi
  local entry=$binfmt/qemu-i386
  # F keeps the interpreter that was open at registration: an entry made
  # before qemu was upgraded still runs the old one. The stamp says which
  # qemu package the entry was made with.
  local stamp=/run/qemu-i386-binfmt.version
  local version
  version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null) ||
    step_fail "qemu-user-static is not installed"
  if [ -e "$entry" ]; then
    if ! grep -qx enabled "$entry" ||
       ! grep -qx "interpreter $interpreter" "$entry" ||
       ! grep -q '^flags:.*O' "$entry" ||
       ! grep -q '^flags:.*F' "$entry" ||
       [ "$(cat "$stamp" 2>/dev/null)" != "$version" ]; then
      echo -1 | "${as_root[@]}" tee "$entry" >/dev/null ||
        step_fail "cannot remove the stale qemu-i386 registration"
    fi
  fi
  if [ ! -e "$entry" ]; then
    printf '%s' "$registration" | "${as_root[@]}" tee "$binfmt/register" >/dev/null ||
      step_fail "cannot register $interpreter with binfmt_misc"
    printf '%s\n' "$version" | "${as_root[@]}" tee "$stamp" >/dev/null ||
      step_fail "cannot write $stamp"
  fi
  grep -qx enabled "$binfmt/status" || step_fail "binfmt_misc is disabled ($binfmt/status)"
}
