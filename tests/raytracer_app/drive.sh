#!/usr/bin/env bash
# drive.sh WORKDIR PROGRAM [ARGS...] -- [ACTION...]
# Runs PROGRAM in WORKDIR (on the current DISPLAY), plays the actions on its
# window with xdotool and leaves in WORKDIR: stdout, stderr, status (exit
# status, or "killed" when it had to be stopped) and window (present when a
# window appeared). Actions:
#   key:K                      press key K (xdotool key name)
#   title:TEXT                 wait (up to 120 s) until the window title is TEXT
#   rendering                  wait (up to 120 s) until a rendering has started
#                              (the title begins "Ray-tracing ::: ")
#   renders:N                  wait (up to 120 s) until N renderings have finished
#                              (N "Ray tracing ... done in" lines on stderr)
#   drag:B:X0:Y0:X1:Y1[:X:Y]...  drag with mouse button B (1 left, 3 right) in
#                              window coordinates, through the points given
#   shot:NAME                  grab the window into NAME.ppm
#   saved:NAME                 press s, wait for its "Image saved" line and
#                              rename image.ppm to NAME.ppm
#   stop, cont                 suspend and resume the program (SIGSTOP,
#                              SIGCONT): input sent between them waits in the
#                              queue, as it does while a rendering blocks the
#                              event loop
#   feed:SRC:DST               copy SRC to DST in the background (DST may be
#                              a FIFO the program is about to read)
#   sleep:S                    wait S seconds
set -uo pipefail
work=$1
shift
cmd=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmd+=("$1"); shift; done
[ $# -gt 0 ] && shift
cd "$work" || exit 1

"${cmd[@]}" >stdout 2>stderr &
pid=$!

feeders=()
# Writers still blocked on a FIFO nobody opened are stopped on the way out.
trap 'for f in "${feeders[@]}"; do kill "$f" 2>/dev/null; done' EXIT

fail() {
  echo "drive.sh: $*" >&2
  kill -CONT "$pid" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo killed >status
  exit 1
}

# wait_for WHAT COMMAND...: up to 120 s until COMMAND succeeds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1200); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "program ended while waiting for $what"
    sleep 0.1
  done
  "$@" || fail "timed out waiting for $what"
}
title_is() { [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$1" ]; }
title_starts() { case $(xdotool getwindowname "$wid" 2>/dev/null) in "$1"*) return 0 ;; *) return 1 ;; esac; }
lines_at_least() { [ "$(grep -c -F -- "$2" "$1")" -ge "$3" ]; }

# The window appears, or the program ends first (usage and fatal errors).
wid=
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  wid=$(xdotool search --name '^Ray tracing$' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  sleep 0.05
done
if [ -z "$wid" ]; then
  if kill -0 "$pid" 2>/dev/null; then fail "no window"; fi
  wait "$pid"
  echo $? >status
  exit 0
fi
touch window
xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true

for action in "$@"; do
  case $action in
    key:*)
      xdotool key "${action#key:}" ;;
    title:*)
      want=${action#title:}
      wait_for "title '$want'" title_is "$want" ;;
    rendering)
      wait_for "a rendering" title_starts "Ray-tracing ::: " ;;
    renders:*)
      n=${action#renders:}
      wait_for "$n renderings" lines_at_least stderr "Ray tracing ... done in" "$n" ;;
    drag:*)
      IFS=: read -r -a p <<<"${action#drag:}"
      b=${p[0]}
      xdotool mousemove --window "$wid" "${p[1]}" "${p[2]}" mousedown "$b"
      # A few steps on the way to each point, so that the motion callback sees the drag.
      for ((k = 3; k + 1 < ${#p[@]}; k += 2)); do
        x0=${p[k - 2]} y0=${p[k - 1]} x1=${p[k]} y1=${p[k + 1]}
        for s in 1 2 3 4; do
          xdotool mousemove --window "$wid" $((x0 + (x1 - x0) * s / 4)) $((y0 + (y1 - y0) * s / 4))
          sleep 0.05
        done
      done
      xdotool mouseup "$b" ;;
    saved:*)
      n=$(grep -c -F "Image saved to image.ppm" stdout)
      xdotool key s
      wait_for "the image to be saved" lines_at_least stdout "Image saved to image.ppm" $((n + 1))
      mv image.ppm "${action#saved:}.ppm" || fail "no image.ppm" ;;
    stop)
      kill -STOP "$pid" || fail "cannot stop the program" ;;
    cont)
      sleep 0.5  # let the X server deliver what was sent meanwhile
      kill -CONT "$pid" || fail "cannot resume the program" ;;
    feed:*)
      IFS=: read -r _ src dst <<<"$action"
      cat "$src" >"$dst" &
      feeders+=($!) ;;
    shot:*)
      sleep 0.5  # a few frames, so the window shows the latest state
      import -window "$wid" -depth 8 "ppm:${action#shot:}.ppm" || fail "screenshot failed" ;;
    sleep:*)
      sleep "${action#sleep:}" ;;
    *)
      fail "unknown action '$action'" ;;
  esac
done

# The last action normally ends the program (key q); give it a moment.
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "program still running after the last action"
wait "$pid"
echo $? >status
