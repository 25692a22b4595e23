#!/usr/bin/env bash
# Runs the test suite of a configured and built tree under valgrind memcheck
# and fails on any memory error or any definite or possible leak.
#
#   scripts/memcheck.sh BUILD_DIR [more ctest arguments]
#
# The tree must be an ordinary build (not QV_SANITIZE: valgrind and the
# sanitizers do not mix). Tests whose command is CMake itself (the scripts
# that check the built artefacts: exports, FMA, install, static initialisers,
# ...) are left out: they run no library code of their own, and valgrind on
# cmake and the compilers it starts finds nothing of ours. They are found from
# the tests' commands, not named here. Every other test, death tests and
# child processes included (ffmpeg and ffprobe excepted), runs under valgrind.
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

# The names of the tests whose command is this build's cmake, as one regex.
cmake_command=$(sed -n 's/^CMAKE_COMMAND:INTERNAL=//p' "$build/CMakeCache.txt")
script_tests=$(cd "$build" && ctest -N -V | awk -v cmake="$cmake_command" '
  /^[0-9]+: Test command: / { command = $4 }
  /^ *Test +#[0-9]+: / { if (command == cmake) print $3; command = "" }')
script_only='^$'
if [ -n "$script_tests" ]; then
  script_only="^($(printf '%s\n' $script_tests | sed 's/[][\\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
fi
echo "memcheck: left out (CMake scripts): $(echo $script_tests)"
options="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible"
options+=" --show-leak-kinds=definite,possible --trace-children=yes --child-silent-after-fork=yes"
# ffmpeg and ffprobe, which the profile commands and tests run, are not ours.
options+=" --trace-children-skip=*/ffmpeg,*/ffprobe"
options+=" --track-origins=yes --num-callers=30 --suppressions=$PWD/scripts/memcheck.supp"

cd "$build"
ctest -T memcheck \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" \
  -E "$script_only" -j "${JOBS:-$(nproc)}" --output-on-failure "$@"
