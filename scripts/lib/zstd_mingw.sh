# The zstd library for the mingw-w64 cross builds. Debian ships no mingw
# package of it, so it is built from Debian's own source package of zstd:
# fetched by apt-get source from deb-src entries derived from this machine's
# deb entries, in an apt configuration of its own under build-deps/apt (the
# system's sources and caches are left as they are), and unpacked by
# dpkg-source only when the .dsc carries a valid signature from Debian's
# keyring. Only the static library is built, with the project's toolchain
# files, into build-deps/zstd-<triplet>, which those toolchain files search.
# A prefix that is there already is used as it is: delete build-deps/ to
# build it anew. Sourced after scripts/lib/packages.sh, from the source root.

zstd_deps=$PWD/build-deps

zstd_fail() {
  echo "zstd: $*" >&2
  exit 1
}

# Prints deb-src entries, in deb822 form, for the deb entries of the
# system's one-line and deb822 source lists.
zstd_derive_deb_src() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Stanzas whose Types hold deb become deb-src; the others are dropped.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
  done
}

# Unpacks Debian's source of zstd into build-deps/zstd-src unless it is there.
zstd_fetch_source() {
  local src=$zstd_deps/zstd-src
  [ -f "$src/lib/zstd.h" ] && [ -f "$src/build/cmake/CMakeLists.txt" ] && return 0
  # gpgv and debian-keyring let dpkg-source check the uploader's signature.
  ensure_packages --no-install-recommends dpkg-dev gpgv debian-keyring
  local apt=$zstd_deps/apt
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/src"
  : >"$apt/sources.list"
  zstd_derive_deb_src >"$apt/sources.list.d/deb-src.sources"
  grep -q '^Types: deb-src' "$apt/sources.list.d/deb-src.sources" ||
    grep -q '^deb-src ' "$apt/sources.list.d/deb-src.sources" ||
    zstd_fail "no deb entries in /etc/apt/sources.list or /etc/apt/sources.list.d/ to derive deb-src from"
  local apt_config=(
    -o "Dir::Etc::SourceList=$apt/sources.list"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
  )
  # apt checks the Sources index against the suite's signed Release file and
  # each downloaded file against the index.
  apt-get "${apt_config[@]}" -qq update || zstd_fail "apt-get update of the deb-src entries failed"
  # apt downloads as the user _apt where it can: it may write there.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$apt/src"
  fi
  # Debian's source package of zstd is called libzstd. The version of the
  # libzstd-dev installed here, where there is one, so that the Windows and
  # the Linux programs link the same zstd (backports may hold a newer one).
  local wanted=libzstd version
  version=$(dpkg-query -W -f='${source:Version}\n' "libzstd-dev:$(dpkg --print-architecture)" \
    2>/dev/null) || version=
  [ -n "$version" ] && wanted=libzstd=$version
  (cd "$apt/src" && apt-get "${apt_config[@]}" -qq --download-only --only-source source "$wanted") ||
    zstd_fail "apt-get source $wanted failed"
  local dsc
  dsc=$(ls "$apt/src"/libzstd_*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || zstd_fail "apt-get source fetched no libzstd_*.dsc"
  # apt-get source itself would run dpkg-source --no-check: here it must
  # find the signature valid as well.
  rm -rf "$src.tmp"
  dpkg-source --require-valid-signature --no-copy -x "$dsc" "$src.tmp" >/dev/null ||
    zstd_fail "dpkg-source refused $(basename "$dsc")"
  sed -n 's/^Version: //p' "$dsc" >"$src.tmp/.debian-version"
  mv "$src.tmp" "$src"
  rm -rf "$apt"
}

# zstd_build_mingw TRIPLET: the static library and its headers in
# build-deps/zstd-TRIPLET, unless they are there.
zstd_build_mingw() {
  local triplet=$1
  local prefix=$zstd_deps/zstd-$triplet
  [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/include/zstd.h" ] && return 0
  zstd_fetch_source
  local src=$zstd_deps/zstd-src
  local build=$zstd_deps/zstd-$triplet-build
  local started=$SECONDS
  rm -rf "$build" "$prefix.tmp"
  # Configured as Debian's own static library (libzstd.a of libzstd-dev),
  # which the Linux builds link: single-threaded, legacy frames decoded.
  cmake -S "$src/build/cmake" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=ON >/dev/null ||
    zstd_fail "configuring zstd for $triplet failed"
  cmake --build "$build" -j"$(nproc)" >/dev/null || zstd_fail "building zstd for $triplet failed"
  cmake --install "$build" >/dev/null || zstd_fail "installing zstd for $triplet failed"
  cp "$src/.debian-version" "$prefix.tmp/debian-version"
  mv "$prefix.tmp" "$prefix"
  rm -rf "$build"
  echo "zstd $(cat "$prefix/debian-version") for $triplet built in $((SECONDS - started)) s"
}
