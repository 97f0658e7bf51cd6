#!/usr/bin/env bash
# xvfb_session.sh COMMAND [ARGS...]
# Runs COMMAND with DISPLAY set to a private Xvfb server (24-bit screen), and
# stops the server afterwards. The server picks a free display number itself,
# so several sessions can run side by side.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wait $xvfb_pid 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
# The server reports its number once it listens; make sure clients get through
# before starting the command.
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  kill -0 $xvfb_pid 2>/dev/null || { echo "Xvfb exited" >&2; exit 1; }
  sleep 0.1
done
"$@"
