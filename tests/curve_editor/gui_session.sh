#!/usr/bin/env bash
# gui_session.sh SCENARIO PROGRAM [PNG]
# Drives the curve editor PROGRAM in the X display given by DISPLAY (run it
# through scripts/xvfb_session) with the GUI driver scripts/gui_drive, and
# checks what it prints, its exit status and, for "screenshot", the colours of
# its window (saved to PNG if given). Scenarios: print_start add_points
# halve_segments drag write_fails quit screenshot.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scenario=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
png_out=${3:-}
[ -z "$png_out" ] || png_out=$(cd "$(dirname "$png_out")" && pwd)/$(basename "$png_out")

work=$(mktemp -d "${TMPDIR:-/tmp}/curve_editor_gui.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  echo "--- program output:" >&2
  cat "$work/out" >&2 || true
  echo "--- program errors:" >&2
  cat "$work/stderr" >&2 || true
  exit 1
}

# drive ACTION...: run the program through the GUI driver with its output
# through a pipe (as a terminal takes it) and play the actions; the output,
# the exit status and the session files land in $work.
drive() {
  "$root/scripts/gui_drive" --window 'Bezier curves 1' --pipe ${stdout_opt[@]+"${stdout_opt[@]}"} "$work" \
    "$program" -- "$@" || fail "the session could not be played"
  cp "$work/stdout" "$work/out"
}
stdout_opt=()

# expect_output TEXT: the program's whole output is TEXT.
expect_output() {
  [ "$(cat "$work/out")" = "$1" ] || fail "output differs; expected:"$'\n'"$1"
}

# expect_status N: the program ended with status N.
expect_status() {
  [ "$(cat "$work/status")" = "$1" ] || fail "exit status $(cat "$work/status"), expected $1"
}

# colours_near X Y: the distinct colours (#RRGGBB) in the 7 x 7 pixels around (X, Y).
colours_near() {
  convert "$work/shot.png" -crop 7x7+$(($1 - 3))+$(($2 - 3)) -depth 8 txt:- |
    grep -o '#[0-9A-F]\{6\}' | sort -u
}

start_points='[0] 10.000000 20.000
[1] 50.000000 80.000
[2] 60.000000 10.000
[3] 90.000000 60.000'

case $scenario in
  print_start)
    drive key:p lines:4 key:q
    expect_output "$start_points"
    expect_status 0
    ;;
  add_points)
    drive key:plus key:equal key:p lines:8 key:q
    expect_output "Using 5 control points
Using 6 control points
$start_points
[4] 80.000000 80.000
[5] 100.000000 80.000"
    expect_status 0
    ;;
  halve_segments)
    drive key:bracketleft key:bracketleft key:bracketleft key:bracketleft key:bracketleft lines:5 key:q
    expect_output "Using 8 segments to draw Bezier curve
Using 4 segments to draw Bezier curve
Using 2 segments to draw Bezier curve
Using 1 segments to draw Bezier curve
Using 1 segments to draw Bezier curve"
    expect_status 0
    ;;
  drag)
    # 800 x 600 window: 6 pixels per world unit, y up from the bottom edge.
    # Press 10 px right and below point 1 (50, 80) = pixel (300, 120), drag by
    # (+60, +60) px = (+10, -10) world units in steps.
    drive drag:3:310:130:370:190 key:p lines:4 key:q
    awk 'NR == 2 { if ($1 != "[1]" || ($2 - 60) ^ 2 > 1e-4 || ($3 - 70) ^ 2 > 1e-4) exit 1; next }
         { print }' "$work/out" >"$work/others" || fail "point 1 not at (60, 70)"
    [ "$(cat "$work/others")" = "$(sed 2d <<<"$start_points")" ] || fail "other points moved"
    expect_status 0
    ;;
  write_fails)
    # The first line that cannot be written ends the program with status 1.
    stdout_opt=(--stdout /dev/full)
    drive key:plus
    expect_status 1
    ;;
  quit)
    drive key:q
    [ ! -s "$work/out" ] || fail "unexpected output"
    expect_status 0
    ;;
  screenshot)
    # The first frame, then its colours: the background grey (0.7) in the
    # top-right corner, the curve (red) through the start cubic's midpoint
    # (53.75, 43.75), point 0 (10, 20), selected at start, yellow and point 1
    # (50, 80) black.
    drive frame:shot.png key:q
    bg=$(colours_near 790 10)
    [ "$bg" = '#B2B2B2' ] || [ "$bg" = '#B3B3B3' ] || fail "background is $bg"
    colours_near 322 337 | grep -qx '#FF0000' || fail "no red curve at its midpoint"
    colours_near 60 480 | grep -qx '#FFFF00' || fail "no yellow point at (10, 20)"
    colours_near 300 120 | grep -qx '#000000' || fail "no black point at (50, 80)"
    if [ -n "$png_out" ]; then cp "$work/shot.png" "$png_out"; fi
    expect_status 0
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
