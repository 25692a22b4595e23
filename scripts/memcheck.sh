#!/usr/bin/env bash
# Runs the test suite of a configured and built tree under valgrind memcheck
# and fails on any memory error or any definite or possible leak.
#
#   scripts/memcheck.sh BUILD_DIR [more ctest arguments]
#
# The tree must be an ordinary build (not QV_SANITIZE: valgrind and the
# sanitizers do not mix). Tests that only run CMake scripts over the build
# (export list, install, static initialisers) are left out: they run no
# library code. Every other test, death tests and child processes included,
# runs under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/memcheck.sh BUILD_DIR [ctest arguments]}
shift
command -v valgrind >/dev/null || { echo "memcheck: valgrind not found (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "memcheck: $build is not a configured build" >&2; exit 1; }
if grep -q '^QV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "memcheck: $build is a sanitizer build; use an ordinary one" >&2
  exit 1
fi

script_only='^(exported_symbols|install_and_consume|static_state_is_constant_initialised)$'
options="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible"
options+=" --show-leak-kinds=definite,possible --trace-children=yes --child-silent-after-fork=yes"
options+=" --track-origins=yes --num-callers=30 --suppressions=$PWD/scripts/memcheck.supp"

cd "$build"
ctest -T memcheck \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" \
  -E "$script_only" -j "$(nproc)" --output-on-failure "$@"
