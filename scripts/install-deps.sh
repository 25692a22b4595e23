#!/usr/bin/env bash
# Installs everything qv needs to build, test, benchmark and fuzz on Debian 12,
# skipping whatever is already present. Run as root or as a user with sudo.
#
# Debian 12 has no yyjson package. Its libyyjson0 and libyyjson-dev 0.12 come
# from Debian's unstable suite (they depend only on libc6): this script fetches
# exactly those two packages through a private, temporary APT source list built
# from the mirror this machine is already configured with. The machine's own APT
# configuration is never changed.
#
# With `--aarch64 SYSROOT` it also installs the aarch64 cross build's needs:
# Debian's cross compiler and qemu-user, and a private arm64 sysroot in
# SYSROOT holding yyjson's arm64 packages (unpacked, not installed: the
# machine's dpkg architectures stay as they are) and GoogleTest built from
# Debian's sources with the cross compiler.
set -euo pipefail

usage() { echo "usage: install-deps.sh [--aarch64 SYSROOT]" >&2; exit 2; }
AARCH64_SYSROOT=""
case "$#:${1:-}" in
  0:) ;;
  2:--aarch64) AARCH64_SYSROOT=$2 ;;
  *) usage ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi

DEBIAN_PACKAGES=(
  cmake make g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  libsndfile1-dev libflac-dev libcli11-dev
  clang libclang-rt-14-dev valgrind
  libncurses-dev
  ffmpeg
  # The Java binding (make test-java): the JDK, JUnit 5, kotlinc for the example.
  openjdk-17-jdk-headless junit5 kotlin
  # The Python binding (make test-python), for Debian's /usr/bin/python3.
  python3-numpy python3-cffi python3-pytest python3-soundfile python3-distributed python3-scipy
)

# Scratch directories, removed when the script exits however it exits.
SCRATCH_DIRS=()
remove_scratch_dirs() { [ "${#SCRATCH_DIRS[@]}" -eq 0 ] || $SUDO rm -rf "${SCRATCH_DIRS[@]}"; }
trap remove_scratch_dirs EXIT
# Sets the variable named $1 to a new scratch directory.
new_scratch_dir() {
  local dir
  dir=$(mktemp -d)
  SCRATCH_DIRS+=("$dir")
  printf -v "$1" %s "$dir"
}

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

apt_updated=0
apt_update_once() {
  if [ "$apt_updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}

# Installs those of the named Debian packages that are missing.
install_missing_packages() {
  local missing=()
  for p in "$@"; do is_installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -eq 0 ] && return
  echo "install-deps: installing ${missing[*]}"
  apt_update_once
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_debian_packages() {
  install_missing_packages "${DEBIAN_PACKAGES[@]}"
  echo "install-deps: Debian packages present"
}

# Prints the URI of the first configured Debian archive (not the security one),
# read from deb822 .sources files or one-line sources.list entries.
configured_debian_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/ && $i ~ /debian/) { print $i; exit } }' "$f"
  done | head -n 1
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/ && $i ~ /debian/) print $i; break } }' "$f"
  done | head -n 1
}

# Runs apt-get with a private, temporary source list for Debian unstable, so
# that the machine's own APT configuration is never read for sources nor
# changed; $1 is the private directory, the rest are apt-get's arguments.
# Extra APT options may come first in UNSTABLE_APT_OPTS.
UNSTABLE_APT_OPTS=()
apt_get_unstable() {
  local work=$1
  shift
  local opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$work/lists" -o "APT::Get::List-Cleanup=0" "${UNSTABLE_APT_OPTS[@]}")
  $SUDO apt-get "${opts[@]}" "$@"
}

# Downloads Debian unstable's packages $3... into $2, through the private
# list directory $1 (a scratch directory).
download_from_unstable() {
  local work=$1 dest=$2
  shift 2
  local mirror
  mirror=$(configured_debian_mirror | head -n 1)
  [ -n "$mirror" ] || { echo "install-deps: no Debian mirror found in the APT configuration" >&2; exit 1; }
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # apt-get download runs as the _apt user: it must be able to enter and write.
  chmod 755 "$work"
  mkdir -p "$work/lists/partial" "$dest"
  chmod 777 "$dest"
  echo "deb [signed-by=$keyring] $mirror unstable main" >"$work/sources.list"
  echo "install-deps: fetching $* from Debian unstable"
  apt_get_unstable "$work" update -qq
  (cd "$dest" && apt_get_unstable "$work" download "$@")
}

yyjson_ok() { pkg-config --exists 'yyjson >= 0.12' 2>/dev/null; }

install_yyjson() {
  if yyjson_ok; then echo "install-deps: yyjson present"; return; fi
  local work
  new_scratch_dir work
  download_from_unstable "$work" "$work/debs" libyyjson0 libyyjson-dev
  $SUDO dpkg -i "$work"/debs/*.deb
  yyjson_ok || { echo "install-deps: yyjson 0.12 still not found after install" >&2; exit 1; }
}

# --- aarch64 cross build ---------------------------------------------------

CROSS_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest)

cross_pkg_config() {
  PKG_CONFIG_LIBDIR="$AARCH64_SYSROOT/usr/lib/aarch64-linux-gnu/pkgconfig" PKG_CONFIG_PATH= \
    pkg-config "$@"
}

# yyjson 0.12 in the sysroot, its pkg-config file pointing there (not /usr).
cross_yyjson_ok() {
  cross_pkg_config --exists 'yyjson >= 0.12' 2>/dev/null || return 1
  local include root
  include=$(cross_pkg_config --variable=includedir yyjson)
  root=$(cd "$AARCH64_SYSROOT" && pwd)
  [[ "$include" == "$root"/* && -f "$include/yyjson.h" ]]
}

# yyjson's arm64 packages, unpacked into the sysroot. Only this apt-get call
# knows the arm64 architecture (its private lists hold arm64 indexes); its
# pkg-config file's directories are moved from /usr into the sysroot.
install_cross_yyjson() {
  if cross_yyjson_ok; then echo "install-deps: arm64 yyjson present in $AARCH64_SYSROOT"; return; fi
  local work
  new_scratch_dir work
  UNSTABLE_APT_OPTS=(-o "APT::Architectures=arm64" -o "APT::Architecture=arm64")
  download_from_unstable "$work" "$work/debs" libyyjson0:arm64 libyyjson-dev:arm64
  UNSTABLE_APT_OPTS=()
  mkdir -p "$AARCH64_SYSROOT"
  local deb
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$AARCH64_SYSROOT"; done
  local root
  root=$(cd "$AARCH64_SYSROOT" && pwd)
  sed -E -i "s#^(prefix|exec_prefix|libdir|includedir)=/usr#\\1=$root/usr#" \
    "$root/usr/lib/aarch64-linux-gnu/pkgconfig/yyjson.pc"
  cross_yyjson_ok || { echo "install-deps: arm64 yyjson 0.12 not usable in $AARCH64_SYSROOT" >&2; exit 1; }
}

# GoogleTest from Debian's sources (package googletest), built with the cross
# compiler and installed into the sysroot, where find_package(GTest) finds it.
install_cross_googletest() {
  if [ -f "$AARCH64_SYSROOT/usr/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "install-deps: arm64 GoogleTest present in $AARCH64_SYSROOT"
    return
  fi
  local root toolchain build
  root=$(cd "$AARCH64_SYSROOT" && pwd)
  toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/toolchain-aarch64-linux-gnu.cmake"
  new_scratch_dir build
  echo "install-deps: building GoogleTest for arm64 into $AARCH64_SYSROOT"
  cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQV_CROSS_SYSROOT="$root" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/usr" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
  cmake --install "$build" >/dev/null
}

install_cross_build() {
  install_missing_packages "${CROSS_PACKAGES[@]}"
  install_cross_yyjson
  install_cross_googletest
}

install_debian_packages
install_yyjson
[ -z "$AARCH64_SYSROOT" ] || install_cross_build
echo "install-deps: done"
