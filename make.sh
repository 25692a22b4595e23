#!/usr/bin/env bash
# Runs `make` with the given arguments on a machine that may not have make yet:
#
#   ./make.sh demo        the same as `make demo`
#   ./make.sh test        the same as `make test`
#
# A bare Debian system (bash, apt and git) has no make and no compiler. This
# installs make through apt when it is missing (as root, or through sudo) and
# then hands over to make, whose targets run scripts/install-deps.sh for the
# rest. Once make is present the script only passes its arguments on.
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v make >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "make.sh: make is missing; run as root or install sudo" >&2; exit 1; }
    sudo="sudo"
  fi
  echo "make.sh: installing make"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends make
fi
exec make "$@"
