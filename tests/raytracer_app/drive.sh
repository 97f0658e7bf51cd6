#!/usr/bin/env bash
# drive.sh WORKDIR PROGRAM [ARGS...] -- [ACTION...]
# Runs PROGRAM in WORKDIR (on the current DISPLAY), plays the actions on its
# window with xdotool and leaves in WORKDIR: stdout, stderr, status (exit
# status, or "killed" when it had to be stopped) and window (present when a
# window appeared). Actions:
#   key:K                      press key K (xdotool key name)
#   title:TEXT                 wait (up to 120 s) until the window title is TEXT
#   drag:B:X0:Y0:X1:Y1         drag with mouse button B (1 left, 3 right) in window coordinates
#   shot:NAME                  grab the window into NAME.ppm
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

fail() { echo "drive.sh: $*" >&2; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; echo killed >status; exit 1; }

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
      for _ in $(seq 1200); do
        [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$want" ] && break
        kill -0 "$pid" 2>/dev/null || fail "program ended while waiting for title '$want'"
        sleep 0.1
      done
      [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$want" ] || fail "title never became '$want'" ;;
    drag:*)
      IFS=: read -r _ b x0 y0 x1 y1 <<<"$action"
      xdotool mousemove --window "$wid" "$x0" "$y0" mousedown "$b"
      # A few steps on the way, so that the motion callback sees the drag.
      for s in 1 2 3 4; do
        xdotool mousemove --window "$wid" $((x0 + (x1 - x0) * s / 4)) $((y0 + (y1 - y0) * s / 4))
        sleep 0.05
      done
      xdotool mouseup "$b" ;;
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
