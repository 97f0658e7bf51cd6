#!/usr/bin/env bash
# run_cull.sh [BENCH_CULL FLAGS...]
# Builds bench_cull in a Release tree with the benchmarks on (BUILD, default
# build-bench at the top of the repository; configured when it is not yet)
# with JOBS parallel jobs (default 4), then runs the whole comparison: every
# case of every scene in a process of its own, the shortest of three
# repetitions (--repeat=3; flags given here come after it and override it),
# and prints the commit measured, the machine's load and the table of
# ratios. The cases' own output goes to BUILD/bench_cull.log. Add --30m for
# the 30M-triangle scenes (up to about 4 GB at a time, a minute or two more).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
jobs=${JOBS:-4}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target bench_cull >/dev/null
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit, with uncommitted changes"
fi
echo "bench_cull at $commit, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_cull" --repeat=3 --log="$build/bench_cull.log" "$@"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
