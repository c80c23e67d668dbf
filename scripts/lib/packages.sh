# ensure_packages [--no-install-recommends] PKG...: installs the Debian
# packages that are missing.
ensure_packages() {
  local apt_options=()
  if [ "${1:-}" = --no-install-recommends ]; then
    apt_options+=("$1")
    shift
  fi
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${apt_options[@]}" \
    "${missing[@]}" >/dev/null
}
