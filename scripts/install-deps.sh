#!/usr/bin/env bash
# Installs everything qv needs to build, test, benchmark and fuzz on Debian 12,
# skipping whatever is already present. Run as root or as a user with sudo.
#
# Debian 12 has no yyjson package. Its libyyjson0 and libyyjson-dev 0.12 come
# from Debian's unstable suite (they depend only on libc6): this script fetches
# exactly those two packages through a private, temporary APT source list built
# from the mirror this machine is already configured with. The machine's own APT
# configuration is never changed.
set -euo pipefail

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
)

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

apt_updated=0
apt_update_once() {
  if [ "$apt_updated" -eq 0 ]; then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}

install_debian_packages() {
  local missing=()
  for p in "${DEBIAN_PACKAGES[@]}"; do is_installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -eq 0 ] && { echo "install-deps: Debian packages present"; return; }
  echo "install-deps: installing ${missing[*]}"
  apt_update_once
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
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

yyjson_ok() { pkg-config --exists 'yyjson >= 0.12' 2>/dev/null; }

install_yyjson() {
  if yyjson_ok; then echo "install-deps: yyjson present"; return; fi
  local mirror
  mirror=$(configured_debian_mirror | head -n 1)
  [ -n "$mirror" ] || { echo "install-deps: no Debian mirror found in the APT configuration" >&2; exit 1; }
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local work
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/lists/partial" "$work/debs"
  echo "deb [signed-by=$keyring] $mirror unstable main" >"$work/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$work/lists" -o "APT::Get::List-Cleanup=0")
  echo "install-deps: fetching libyyjson0 and libyyjson-dev from Debian unstable"
  $SUDO apt-get "${opts[@]}" update -qq
  (cd "$work/debs" && $SUDO apt-get "${opts[@]}" download libyyjson0 libyyjson-dev)
  $SUDO dpkg -i "$work"/debs/*.deb
  yyjson_ok || { echo "install-deps: yyjson 0.12 still not found after install" >&2; exit 1; }
}

install_debian_packages
install_yyjson
echo "install-deps: done"
