#!/usr/bin/env bash
# check_gui_titles.sh GUI_DRIVE PROGRAM TITLE
# The GUI driver reads the ray tracer's titles by name from the titles file,
# as the file writes them, and finds a window by its exact title: not as a
# regular expression (brackets, dots and the like stand for themselves), not
# ignoring case, not by a prefix. First asks the driver for names in a
# titles file of its own; then runs the window PROGRAM in the X display
# given by DISPLAY (run it through scripts/xvfb_session), gives its window
# each title of the table in turn and asks the driver for a title. TITLE is
# the title PROGRAM starts with.
set -euo pipefail
# shellcheck source=../../scripts/gui_drive
. "$1"
program=$2
start_title=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/gui-titles.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A titles file with a commented-out line, a name that begins with another,
# a trailing space and an unclosed quote.
cat >"$work/titles.txt" <<'EOF'
# START "commented out"
STARTED "Started"
START "Ray tracing"
RENDERING "Ray-tracing ::: "
DONE "Ray-tracing ::: done
EOF
gui_titles_file=$work/titles.txt
# Cases, tab-separated: the name asked for, the title expected, or "-" where
# the driver must refuse.
names=$(printf '%s\t%s\n' START 'Ray tracing' STARTED Started RENDERING 'Ray-tracing ::: ' \
  DONE - start - STAR -)
failures=0
while IFS=$'\t' read -r name want; do
  got=$(gui_title "$name" 2>/dev/null) && found=1 || found=0
  if { [ "$want" = - ] && [ "$found" = 1 ]; } || { [ "$want" != - ] && [ "$got" != "$want" ]; }; then
    failures=$((failures + 1))
    echo "FAIL: title $name: $([ "$found" = 1 ] && echo "'$got'" || echo refused), not $([ "$want" = - ] && echo refused || echo "'$want'")"
  fi
done <<<"$names"
[ $failures -eq 0 ] || exit 1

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
echo "titles OK: $(wc -l <<<"$names") names, $n windows"
