#!/usr/bin/env bash
# check_make_meshes.sh MAKE_MESHES MESH_DIR
# Runs MAKE_MESHES into a fresh temporary directory and checks that it
# writes exactly the committed meshes of MESH_DIR, byte for byte.
set -euo pipefail
make_meshes=$1
committed=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/make-meshes-check.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$make_meshes" "$out" >/dev/null || { echo "FAIL: make_meshes failed"; exit 1; }
status=0
diff <(cd "$committed" && ls) <(cd "$out" && ls) || { echo "FAIL: different file names"; status=1; }
for f in "$committed"/*.ply; do
  cmp "$f" "$out/$(basename "$f")" || status=1
done
[ $status -eq 0 ] && echo "make_meshes reproduces $(find "$committed" -maxdepth 1 -type f | wc -l) committed meshes"
exit $status
