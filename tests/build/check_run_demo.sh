#!/usr/bin/env bash
# check_run_demo.sh RUN_DEMO
# Runs RUN_DEMO with a DISPLAY in a stand-in repository (a setup, a cmake on
# PATH and a ray tracer that only say they ran) and checks that it prints the
# window's keys and mouse actions before it starts the program, which gets
# the default scene.
set -euo pipefail
run_demo=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/run-demo-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/repo/build/raytracer" "$work/bin"
cp "$run_demo" "$work/repo/scripts/run_demo"
printf '#!/bin/sh\necho "setup ran"\n' >"$work/repo/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho "PROGRAM STARTED: $*"\n' >"$work/repo/build/raytracer/raytracer"
chmod +x "$work/repo/scripts/setup" "$work/bin/cmake" "$work/repo/build/raytracer/raytracer"

out=$(PATH="$work/bin:$PATH" DISPLAY=:fake "$work/repo/scripts/run_demo" 2>&1) || { echo "FAIL: run_demo failed: $out"; exit 1; }
before=${out%%PROGRAM STARTED*}
failures=0
[ "$before" != "$out" ] || { echo "FAIL: the program was not started"; failures=1; }
grep -q -x 'PROGRAM STARTED: scenes/default.scn' <<<"$out" || { echo "FAIL: not started on scenes/default.scn"; failures=1; }
# Each key or action, as a word of the text printed before the program.
for want in r s q 1 6 'left drag' 'right drag'; do
  grep -q -E "(^|[^[:alnum:]])$want([^[:alnum:]]|\$)" <<<"$before" ||
    { echo "FAIL: '$want' is not printed before the window opens"; failures=1; }
done
[ $failures -eq 0 ] || { echo "run_demo printed:"; echo "$out"; exit 1; }
echo "run_demo prints the keys before the window opens"
