#!/usr/bin/env bash
# gui_session.sh SCENARIO PROGRAM [PNG]
# Drives the curve editor PROGRAM in the X display given by DISPLAY (run it
# through scripts/xvfb_session) with the steps of the GUI driver
# scripts/gui_drive and xdotool, and checks what it prints, its exit
# status and, for "screenshot", "redraw" and "resize", the colours of its
# window (the last picture checked is saved to PNG if given). Scenarios:
# print_start add_points halve_segments drag write_fails reader_gone
# stdout_closed merged_streams quit screenshot redraw resize.
# The picture checks are shell conditions that wait_picture evaluates, so
# they are written in single quotes and name the colours unexpanded.
# shellcheck disable=SC2016
set -euo pipefail
# shellcheck source=../../scripts/gui_drive
. "$(dirname "$0")/../../scripts/gui_drive"
scenario=$1
program=$2
png_out=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/curve_editor_gui.XXXXXX")
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "${reader_pid:-}" ]; then kill "$reader_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  echo "--- program output:" >&2
  cat "$work/out" >&2 || true
  exit 1
}

# The program writes into a pipe; a reader copies it into a file the checks
# read. In "write_fails" it writes into a full device instead, in
# "reader_gone" into a pipe whose reader is stopped once the window is up, in
# "stdout_closed" it starts with standard output closed (>&-), in
# "merged_streams" both its streams go into the one pipe (2>&1).
reader_pid=
if [ "$scenario" = write_fails ]; then
  : >"$work/out"
  "$program" >/dev/full 2>"$work/err" &
elif [ "$scenario" = stdout_closed ]; then
  : >"$work/out"
  "$program" >&- 2>"$work/err" &
elif [ "$scenario" = reader_gone ]; then
  : >"$work/out"
  mkfifo "$work/pipe"
  # A reader that opens the FIFO and never reads from it.
  # shellcheck disable=SC2217
  sleep 600 <"$work/pipe" &
  reader_pid=$!
  "$program" >"$work/pipe" 2>"$work/err" &
elif [ "$scenario" = merged_streams ]; then
  mkfifo "$work/pipe"
  cat "$work/pipe" >"$work/out" &
  "$program" >"$work/pipe" 2>&1 &
else
  mkfifo "$work/pipe"
  cat "$work/pipe" >"$work/out" &
  "$program" >"$work/pipe" 2>"$work/err" &
fi
app_pid=$!
win=$(gui_find_window "$app_pid" 'Bezier curves 1') || fail "no window"

# wait_lines N: wait until the program has printed at least N lines.
wait_lines() {
  gui_wait_lines "$work/out" "$1" || fail "expected $1 lines"
}

# expect_output TEXT: the program's whole output so far is TEXT.
expect_output() {
  wait_lines "$(printf '%s' "$1" | grep -c '')"
  sleep 0.2  # let any surplus line arrive
  [ "$(cat "$work/out")" = "$1" ] || fail "output differs; expected:"$'\n'"$1"
}

# quit_ok: "q" ends the program with status 0.
quit_ok() {
  xdotool key q
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# expect_exit STATUS: the program ends by itself (within 10 s) with STATUS.
expect_exit() {
  gui_wait_exit "$app_pid" || fail "still running, expected exit status $1"
  app_pid=
  [ "$gui_exit_status" -eq "$1" ] || fail "exit status $gui_exit_status, expected $1"
}

# colours_near X Y: the distinct colours (#RRGGBB) in the 7 x 7 pixels around (X, Y).
colours_near() {
  convert "$work/shot.png" -crop 7x7+$(($1 - 3))+$(($2 - 3)) -depth 8 txt:- |
    grep -o '#[0-9A-F]\{6\}' | sort -u
}

# near COLOUR X Y: COLOUR is among the colours around (X, Y) in the last shot.
near() { colours_near "$2" "$3" | grep -qx "$1"; }

# Used in the picture checks, which wait_picture evaluates.
# shellcheck disable=SC2034
yellow='#FFFF00' black='#000000' red='#FF0000'

# wait_picture WHAT CHECK: take screenshots for up to 10 s until the shell
# condition CHECK holds for the window's picture.
wait_picture() {
  for _ in $(seq 50); do
    gui_grab "$win" "$work/shot.png"
    eval "$2" && return 0
    sleep 0.2
  done
  fail "$1: the picture does not show $2"
}

# wait_first_frame: the window is painted; the top-right corner is grey (0.7).
wait_first_frame() {
  wait_picture "first frame" 'case $(colours_near 790 10) in "#B2B2B2" | "#B3B3B3") true ;; *) false ;; esac'
}

# goes_on: "+" twice, whose lines are lost, still shows points 4 (80, 80)
# and 5 (100, 80), and "q" ends the program with status 0.
# A program that ended is caught before its window is grabbed (import waits
# without end for a window that has gone).
goes_on() {
  local at
  wait_first_frame
  for at in "480 120" "600 120"; do
    xdotool key plus
    sleep 0.5
    ps -o stat= -p "$app_pid" | grep -qv Z || fail "the program ended after a lost line"
    wait_picture "+" "near \"\$black\" $at"
  done
  quit_ok
}

start_points='[0] 10.000000 20.000
[1] 50.000000 80.000
[2] 60.000000 10.000
[3] 90.000000 60.000'

case $scenario in
  print_start)
    xdotool key p
    expect_output "$start_points"
    quit_ok
    ;;
  add_points)
    xdotool key plus equal p
    expect_output "Using 5 control points
Using 6 control points
$start_points
[4] 80.000000 80.000
[5] 100.000000 80.000"
    quit_ok
    ;;
  halve_segments)
    xdotool key bracketleft bracketleft bracketleft bracketleft bracketleft
    expect_output "Using 8 segments to draw Bezier curve
Using 4 segments to draw Bezier curve
Using 2 segments to draw Bezier curve
Using 1 segments to draw Bezier curve
Using 1 segments to draw Bezier curve"
    quit_ok
    ;;
  drag)
    # 800 x 600 window: 6 pixels per world unit, y up from the bottom edge.
    # Press 10 px right and below point 1 (50, 80) = pixel (300, 120), drag by
    # (+60, +60) px = (+10, -10) world units in steps.
    gui_drag "$win" 3 310 130 370 190
    xdotool key p
    wait_lines 4
    sleep 0.2
    awk 'NR == 2 { if ($1 != "[1]" || ($2 - 60) ^ 2 > 1e-4 || ($3 - 70) ^ 2 > 1e-4) exit 1; next }
         { print }' "$work/out" >"$work/others" || fail "point 1 not at (60, 70)"
    [ "$(cat "$work/others")" = "$(sed 2d <<<"$start_points")" ] || fail "other points moved"
    quit_ok
    ;;
  write_fails | stdout_closed)
    # The lines of "+" are lost (a full device; with standard output closed,
    # /dev/null, so the X connection does not take descriptor 1); the
    # program goes on.
    goes_on
    ;;
  reader_gone)
    # A pipe without a reader: the writes fail (no SIGPIPE death, status
    # 141), the lines are lost and the program goes on.
    kill "$reader_pid"
    wait "$reader_pid" 2>/dev/null || true
    reader_pid=
    goes_on
    [ ! -s "$work/err" ] || fail "unexpected standard error: $(cat "$work/err")"
    ;;
  merged_streams)
    # Standard error in the same pipe: each line arrives whole and at once,
    # in the order of the keys, and nothing else joins them, up to the exit.
    expected="Using 5 control points
Using 8 segments to draw Bezier curve
$start_points
[4] 80.000000 80.000
Using 4 control points"
    xdotool key plus bracketleft p minus
    expect_output "$expected"
    quit_ok
    [ "$(cat "$work/out")" = "$expected" ] || fail "output changed at exit"
    ;;
  quit)
    quit_ok
    [ ! -s "$work/out" ] || fail "unexpected output"
    ;;
  screenshot)
    # Wait for the first frame: the top-right corner turns grey (0.7).
    for _ in $(seq 50); do
      gui_grab "$win" "$work/shot.png"
      case $(colours_near 790 10) in '#B2B2B2' | '#B3B3B3') break ;; esac
      sleep 0.2
    done
    bg=$(colours_near 790 10)
    [ "$bg" = '#B2B2B2' ] || [ "$bg" = '#B3B3B3' ] || fail "background is $bg"
    # The curve (red) through the start cubic's midpoint (53.75, 43.75).
    colours_near 322 337 | grep -qx '#FF0000' || fail "no red curve at its midpoint"
    # Point 0 (10, 20), selected at start: yellow; point 1 (50, 80): black.
    colours_near 60 480 | grep -qx '#FFFF00' || fail "no yellow point at (10, 20)"
    colours_near 300 120 | grep -qx '#000000' || fail "no black point at (50, 80)"
    if [ -n "$png_out" ]; then cp "$work/shot.png" "$png_out"; fi
    quit_ok
    ;;
  redraw)
    # Every change shows without any other event: the pick, the drag and the
    # key. 800 x 600 window: world (x, y) is drawn at pixel (6 x, 600 - 6 y).
    wait_first_frame
    # Press on point 1 (50, 80): it turns yellow, point 0 (10, 20) black.
    xdotool mousemove --window "$win" 300 120 mousedown 3
    wait_picture "pick" 'near "$yellow" 300 120 && near "$black" 60 480 && ! near "$yellow" 60 480'
    # Drag it by (+60, +60) px to (60, 70); the cubic's midpoint moves from
    # (53.75, 43.75) to (57.5, 40).
    for step in 20 40 60; do
      xdotool mousemove --window "$win" $((300 + step)) $((120 + step))
      sleep 0.05
    done
    wait_picture "drag" 'near "$yellow" 360 180 && ! near "$yellow" 300 120 && ! near "$black" 300 120 && near "$red" 345 360'
    xdotool mouseup 3
    # "+": point 4 (80, 80) appears and the quartic's midpoint
    # (P0 + 4 P1 + 6 P2 + 4 P3 + P4) / 16 = (65.625, 42.5) is on the curve.
    xdotool key plus
    wait_picture "+" 'near "$black" 480 120 && near "$red" 394 345'
    [ -z "$png_out" ] || cp "$work/shot.png" "$png_out"
    expect_output "Using 5 control points"
    quit_ok
    ;;
  resize)
    # 400 x 600 window: the width spans 100 world units, the height 150, so
    # world (x, y) is drawn at pixel (4 x, 600 - 4 y).
    wait_first_frame
    xdotool windowsize --sync "$win" 400 600
    geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')
    [ "$geometry" = 400x600 ] || fail "window is $geometry, not 400x600"
    wait_picture "resized" 'near "$yellow" 40 520 && near "$black" 200 280 && near "$black" 240 560 && near "$black" 360 360'
    # A press at pixel (330, 400) is world (82.5, 50), nearest to point 3
    # (90, 60) (by the old 800 x 600 mapping it would be point 2). Dragging
    # by (-40, +20) px moves point 3 by (-10, -5) to (80, 55).
    xdotool mousemove --window "$win" 330 400 mousedown 3
    for step in 1 2 3 4; do
      xdotool mousemove --window "$win" $((330 - 10 * step)) $((400 + 5 * step))
      sleep 0.05
    done
    xdotool mouseup 3
    wait_picture "dragged" 'near "$yellow" 320 380 && ! near "$black" 360 360'
    [ -z "$png_out" ] || cp "$work/shot.png" "$png_out"
    xdotool key p
    wait_lines 4
    sleep 0.2
    awk 'NR == 4 { if ($1 != "[3]" || ($2 - 80) ^ 2 > 1e-4 || ($3 - 55) ^ 2 > 1e-4) exit 1; next }
         { print }' "$work/out" >"$work/others" || fail "point 3 not at (80, 55)"
    [ "$(cat "$work/others")" = "$(sed 4d <<<"$start_points")" ] || fail "other points moved"
    quit_ok
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
