#!/usr/bin/env bash
# startup_first_frame.sh RAYTRACER [TRIANGLES]
# Seconds from starting RAYTRACER until its window shows a drawn preview, for
# a generated flat-grid scene of TRIANGLES triangles (default 1,000,000), and
# for a one-cell grid (2 triangles) as the baseline of the same run. Runs in a
# private Xvfb session (tests/gui/xvfb_session.sh). Needs python3, xdotool
# and ImageMagick. The time resolution is that of one window grab (~0.1 s).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
raytracer=$(realpath "$1")
triangles=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A binary PLY grid of cols x rows cells, two triangles per cell, facing +z.
make_scene() {  # name triangles
  python3 - "$work/$1.ply" "$2" <<'PY'
import struct, sys, math
path, tris = sys.argv[1], int(sys.argv[2])
cells = tris // 2
cols = max(1, int(math.sqrt(cells)))
while cells % cols: cols -= 1
rows = cells // cols
with open(path, "wb") as f:
    nv = (cols + 1) * (rows + 1)
    f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n"
             "property float y\nproperty float z\nelement face %d\n"
             "property list uchar int vertex_indices\nend_header\n" % (nv, 2 * cells)).encode())
    f.write(b"".join(struct.pack("<3f", 2.0 * i / cols - 1, 2.0 * j / rows - 1, 0.0)
                     for j in range(rows + 1) for i in range(cols + 1)))
    out = []
    for j in range(rows):
        for i in range(cols):
            a = j * (cols + 1) + i
            out.append(struct.pack("<B3i", 3, a, a + 1, a + cols + 2))
            out.append(struct.pack("<B3i", 3, a, a + cols + 2, a + cols + 1))
    f.write(b"".join(out))
PY
  printf 'light 0 0 5 1\nmaterial 1\nply_file %s\n' "$work/$1.ply" >"$work/$1.scn"
}

# Seconds from start until a grab of the window shows more than one colour.
first_frame() {  # scene
  local start now id
  start=$(date +%s.%N)
  "$raytracer" "$1" >"$work/out.txt" 2>&1 &
  local pid=$!
  id=""
  while [ -z "$id" ]; do
    id=$(xdotool search --onlyvisible --name "Ray tracing" 2>/dev/null | head -1 || true)
    kill -0 $pid 2>/dev/null || { echo "raytracer exited early:" >&2; cat "$work/out.txt" >&2; exit 1; }
  done
  while :; do
    if colours=$(import -window "$id" -format '%k' info: 2>/dev/null) && [ "${colours:-1}" -gt 1 ]; then break; fi
  done
  now=$(date +%s.%N)
  [ -n "${SHOT:-}" ] && import -window "$id" "$SHOT"
  grep -i triangles "$work/out.txt" >&2 || true
  kill $pid
  wait $pid 2>/dev/null || true
  python3 -c "print('%.2f' % ($now - $start))"
}

run() {
  make_scene big "$triangles"
  make_scene tiny 2
  base=$(first_frame "$work/tiny.scn")
  big=$(first_frame "$work/big.scn")
  echo "first frame, 2 triangles:          $base s"
  echo "first frame, $triangles triangles: $big s"
  python3 -c "print('ratio against the 2-triangle baseline: %.1fx' % ($big / $base))"
}

export -f make_scene first_frame run
export raytracer triangles work
"$here/../tests/gui/xvfb_session.sh" bash -c run
