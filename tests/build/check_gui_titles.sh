#!/usr/bin/env bash
# check_gui_titles.sh GUI_DRIVE PROGRAM TITLE
# The GUI driver finds a window by its exact title: not as a regular
# expression (brackets, dots and the like stand for themselves), not
# ignoring case, not by a prefix. Runs the window PROGRAM in the X display
# given by DISPLAY (run it through scripts/xvfb_session), gives its window
# each title of the table in turn and asks the driver for a title. TITLE is
# the title PROGRAM starts with.
set -euo pipefail
# shellcheck source=../../scripts/gui_drive
. "$1"
program=$2
start_title=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/gui-titles.XXXXXX")
"$program" >"$work/out" 2>"$work/err" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
wid=$(gui_find_window "$pid" "$start_title") ||
  { echo "FAIL: no window"; cat "$work/err"; exit 1; }

# Cases, tab-separated: the window's title, the title asked for, found (1)
# or not (0).
cases=$(cat <<'EOF'
Ray-tracing [OpenGL view]	Ray-tracing [OpenGL view]	1
Ray-tracing [ray-traced output]	Ray-tracing [ray-traced output]	1
Ray-tracing ::: 50% done	Ray-tracing ::: 50% done	1
a.b*c+d?(e){2}|f^g$h\i	a.b*c+d?(e){2}|f^g$h\i	1
Ray tracing	Ray tracing	1
Ray-tracing O	Ray-tracing [OpenGL view]	0
Ray tracing	Ray.tracing	0
Ray tracing	ray tracing	0
Ray tracing	Ray	0
Ray tracing 2	Ray tracing	0
EOF
)
failures=0
n=0
while IFS=$'\t' read -r name asked found; do
  n=$((n + 1))
  xdotool set_window --name "$name" "$wid"
  [ "$(xdotool getwindowname "$wid")" = "$name" ] || { echo "FAIL: cannot name the window '$name'"; exit 1; }
  got=$(gui_window_named "$asked") && result=1 || result=0
  if [ "$result" != "$found" ] || { [ "$result" = 1 ] && [ "$got" != "$wid" ]; }; then
    failures=$((failures + 1))
    echo "FAIL: window '$name', asked for '$asked': $([ "$result" = 1 ] && echo "found $got" || echo "not found")"
  fi
done <<<"$cases"
[ $failures -eq 0 ] || exit 1
echo "titles OK: $n cases"
