#!/usr/bin/env bash
# The qv tool from end to end: a test signal, equalized with PS_rock, the
# curve as a table and an SVG picture, and transcode profiles: turned into an
# ffmpeg command line, checked against the installed ffmpeg, fixed and run.
#
#   scripts/demo.sh [BUILD_DIR] [OUT_DIR]     (defaults: build, out/demo)
#
# BUILD_DIR must hold a build of the project with the tool (tools/qv), as
# `make demo` makes it. Every file the demo writes goes into OUT_DIR.
set -euo pipefail

build=${1:-build}
out=${2:-out/demo}
qv="$build/tools/qv"
if [ ! -x "$qv" ]; then
  echo "demo: $qv not found; build first (make build)" >&2
  exit 1
fi
mkdir -p "$out"

# Shows a command as it would be typed, then runs it.
run() {
  printf '\n$ qv'
  printf ' %q' "${@:2}"
  printf '\n'
  "$@"
}

echo "== The presets (gain in dB per band centre)"
run "$qv" presets

echo
echo "== A 4-second sine sweep, 20 Hz to 20 kHz, equalized with PS_rock"
run "$qv" tone "$out/sweep.wav" --seconds 4
run "$qv" eq "$out/sweep.wav" "$out/sweep-rock.wav" --preset PS_rock

echo
echo "== The PS_rock curve, as a table and as $out/curve-rock.svg"
run "$qv" curve --preset PS_rock --points 16 --svg "$out/curve-rock.svg"

echo
echo "== A transcode profile, checked and turned into an ffmpeg command line"
profile="$out/phone.json"
printf '\n$ qv profile new ... > %s\n' "$profile"
"$qv" profile new --set "ProfileName=Phone 720p, \"small\"" --set FormatCreator=hevc \
  --set AudioBitrate=128000 --set AudioSampleRate=48000 --set AudioChannelCount=2 \
  --set VideoWidth=1280 --set VideoHeight=720 \
  --set VideoFrameRateNumerator=30000 --set VideoFrameRateDenominator=1001 >"$profile"
cat "$profile"
run "$qv" profile check "$profile"
run "$qv" profile args "$profile"
printf '\n$ qv profile command %q %q %q\n' "$profile" "holiday clip (1).mov" "$out/holiday clip"
command_line=$("$qv" profile command "$profile" "holiday clip (1).mov" "$out/holiday clip")
echo "$command_line"

echo
echo "== How a POSIX shell reads that line, one argument per row"
eval "set -- $command_line"
printf '  [%s]\n' "$@"

echo
echo "== A profile with mistakes: qv profile check lists them and exits with status 1"
printf '{"ProfileName":"broken","AudioBitrate":"128k","AlwaysReencode":"yes"}\n' >"$out/broken.json"
run "$qv" profile check "$out/broken.json" || echo "(exit status $?)"

echo
echo "== qv profile check asks the installed ffmpeg; set fixes the profile, run transcodes"
"$qv" profile new --set ProfileName=Archive --set FormatCreator=mkv --set AudioBitsPerSample=16 \
  >"$out/archive.json"
run "$qv" profile check "$out/archive.json" || echo "(exit status $?)"
run "$qv" profile set "$out/archive.json" FormatCreator=matroska AudioBitsPerSample=
run "$qv" profile show "$out/archive.json"
run "$qv" profile run --overwrite "$out/archive.json" "$out/sweep-rock.wav" "$out/sweep-rock"

echo
echo "Files written to $out:"
ls -l "$out"
