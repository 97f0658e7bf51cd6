#!/usr/bin/env bash
# streams_session.sh SCENARIO RAYTRACER SCENE
# Runs the ray tracer on SCENE in the X display given by DISPLAY (run it
# through scripts/xvfb_session) with its standard streams in a state a user
# can give it, drives it with scripts/gui_drive, and checks that it still
# answers: 'r' renders, 's' saves a whole image, 'r' returns to the preview
# and 'q' ends it with status 0. Scenarios:
#   stdout_closed  raytracer SCENE >&-
#   stderr_closed  raytracer SCENE 2>&-
#   all_closed     raytracer SCENE <&- >&- 2>&- (the descriptors are given
#                  /dev/null in order, so each gets its own)
#   reader_gone    raytracer SCENE | head -c 10: the reader ends after the
#                  first line, so the later lines (the image-saved line among
#                  them) meet a pipe without a reader
set -euo pipefail
scenario=$1
raytracer=$2
scene=$3
drive=$(cd "$(dirname "$0")/../../scripts" && pwd)/gui_drive

work=$(mktemp -d "${TMPDIR:-/tmp}/raytracer_streams.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  for f in stdout stderr status; do
    [ -f "$work/$f" ] && { echo "--- $f:" >&2; head -c 2000 "$work/$f" >&2; }
  done
  exit 1
}

# The launcher runs the program (its path and arguments follow as "$0" "$@")
# with the streams of the scenario; the driver sees the launcher's status,
# which is the program's.
# The launchers are shell text for sh -c and bash -c, expanded there.
# shellcheck disable=SC2016
case $scenario in
  stdout_closed) launcher=(/bin/sh -c 'exec "$0" "$@" >&-') ;;
  stderr_closed) launcher=(/bin/sh -c 'exec "$0" "$@" 2>&-') ;;
  all_closed) launcher=(/bin/sh -c 'exec "$0" "$@" <&- >&- 2>&-') ;;
  reader_gone) launcher=(/bin/bash -c '"$0" "$@" | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}"') ;;
  *) fail "unknown scenario" ;;
esac

"$drive" "$work" "${launcher[@]}" "$raytracer" "$scene" -- \
  key:r titled:DONE key:s key:r titled:PREVIEW key:q ||
  fail "the window did not answer"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status"), expected 0"

# The saved image is whole: the header for 512 x 512 and one line per byte.
[ -f "$work/image.ppm" ] || fail "no image.ppm"
[ "$(head -n 4 "$work/image.ppm" | tr '\n' ' ')" = "P3 # Raytraced image 512 512 255 " ] || fail "image.ppm has no PPM header"
[ "$(wc -l <"$work/image.ppm")" -eq $((4 + 512 * 512 * 3)) ] || fail "image.ppm is not whole"
echo "PASS ($scenario)"
