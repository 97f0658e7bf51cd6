#!/usr/bin/env bash
# startup_first_frame.sh RAYTRACER [TRIANGLES]
# Seconds from starting RAYTRACER until its window shows a drawn preview, for
# a generated flat-grid scene of TRIANGLES triangles (default 1,000,000), and
# for a one-cell grid (2 triangles) as the baseline of the same run. Runs in a
# private Xvfb session (scripts/xvfb_session). The grids come from
# make_meshes of the same build (BUILD/scripts/make_meshes next to
# BUILD/raytracer/raytracer; MAKE_MESHES overrides it). Needs xdotool and
# ImageMagick. The waits are the GUI driver's (scripts/gui_drive): bounded
# (10 s for the window, 20 s for the first frame) and polling, not spinning
# beside the program they time; the time resolution is the time of one
# window grab plus the 0.05 s between grabs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
raytracer=$(realpath "$1")
triangles=${2:-1000000}
make_meshes=${MAKE_MESHES:-$(dirname "$(dirname "$raytracer")")/scripts/make_meshes}
[ -x "$make_meshes" ] || { echo "startup_first_frame.sh: no make_meshes at $make_meshes (set MAKE_MESHES)" >&2; exit 1; }
make_meshes=$(realpath "$make_meshes")
work=$(mktemp -d "${TMPDIR:-/tmp}/startup_first_frame.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A binary PLY grid of the given number of triangles, facing +z, written by
# scripts/make_meshes (the PLY writer of plywriter/), and a scene that shows it.
make_scene() {  # name triangles
  "$make_meshes" --grid "$2" "$work/$1.ply"
  printf 'light 0 0 5 1\nmaterial 1\nply_file %s\n' "$work/$1.ply" >"$work/$1.scn"
}

# Seconds from start until a grab of the window shows more than one colour.
first_frame() {  # scene
  local start now id status=0
  start=$(date +%s.%N)
  "$raytracer" "$1" >"$work/out.txt" 2>&1 &
  local pid=$!
  id=$(gui_find_window $pid "$(gui_title START)") || status=$?
  if [ $status -eq 0 ]; then
    gui_frame "$id" "$work/frame.ppm" $pid 0.05 || status=$?
  fi
  now=$(date +%s.%N)
  if [ $status -ne 0 ]; then
    case $status in
      1) echo "startup_first_frame.sh: raytracer exited early:" >&2 ;;
      *) echo "startup_first_frame.sh: no window or no drawn frame in time:" >&2 ;;
    esac
    cat "$work/out.txt" >&2
    kill $pid 2>/dev/null || true
    exit 1
  fi
  [ -n "${SHOT:-}" ] && gui_grab "$id" "$SHOT"
  grep -i triangles "$work/out.txt" >&2 || true
  kill $pid
  wait $pid 2>/dev/null || true
  awk -v a="$start" -v b="$now" 'BEGIN { printf "%.2f\n", b - a }'
}

run() {
  # shellcheck source=../scripts/gui_drive
  . "$here/../scripts/gui_drive"
  make_scene big "$triangles"
  make_scene tiny 2
  base=$(first_frame "$work/tiny.scn") || exit 1
  big=$(first_frame "$work/big.scn") || exit 1
  echo "first frame, 2 triangles:          $base s"
  echo "first frame, $triangles triangles: $big s"
  awk -v a="$base" -v b="$big" 'BEGIN { printf "ratio against the 2-triangle baseline: %.1fx\n", b / a }'
}

export -f make_scene first_frame run
export here raytracer triangles work make_meshes
"$here/../scripts/xvfb_session" bash -c run
