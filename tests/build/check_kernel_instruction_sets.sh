#!/usr/bin/env bash
# check_kernel_instruction_sets.sh KERNEL_INSTRUCTION_SETS
# The report of scripts/kernel_instruction_sets over small JUnit reports
# shaped like ctest's: an instruction set is tested when one of its tests
# ran, passed or failed; skipped when all of them were skipped; other tests
# do not count.
set -euo pipefail
report=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-isa-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# junit NAME:STATUS...: a ctest JUnit report with these test cases.
junit() {
  local t
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<testsuite name="(empty)" tests="1">'
  for t in "$@"; do
    printf '\t<testcase name="%s" classname="%s" time="0.1" status="%s">\n\t</testcase>\n' \
      "${t%:*}" "${t%:*}" "${t##*:}"
  done
  echo '</testsuite>'
}

k=InstructionSets/KernelDifferentialTest
# Cases: name | test cases (NAME:STATUS, separated by ;) | status |
# tested line | skipped line
cases=(
  "all ran|$k.Soups/sse2  # GetParam() = 1:run;$k.Soups/avx2  # GetParam() = 2:run;$k.Soups/avx512  # GetParam() = 3:run|0|sse2 avx2 avx512|none"
  "AVX2 machine|$k.Soups/sse2:run;$k.Soups/avx2:run;$k.Soups/avx512:notrun;$k.Grid/avx512:notrun|0|sse2 avx2|avx512"
  "a failure still ran|$k.Soups/sse2:run;$k.Soups/avx2:fail;$k.Soups/avx512:notrun|0|sse2 avx2|avx512"
  "one of its tests ran|$k.Soups/avx512:notrun;$k.Grid/avx512:run|0|avx512|none"
  "other tests do not count|Query.avx2Path:run;Framebuffer.ReadOnly:notrun;Other/avx512x:run|1|none|none"
)
failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name tests want_status want_tested want_skipped <<<"$c"
  IFS=';' read -r -a t <<<"$tests"
  junit "${t[@]}" >"$work/junit.xml"
  status=0
  "$report" "$work/junit.xml" >"$work/out" 2>&1 || status=$?
  problems=()
  [ "$status" = "$want_status" ] || problems+=("status $status, expected $want_status")
  grep -qx "kernel instruction sets tested: $want_tested" "$work/out" || problems+=("expected tested: $want_tested")
  grep -qx "kernel instruction sets skipped, not in this CPU: $want_skipped" "$work/out" ||
    problems+=("expected skipped: $want_skipped")
  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL: $name"
    printf '  %s\n' "${problems[@]}"
    sed 's/^/  output: /' "$work/out"
  fi
done
[ $failures -eq 0 ] || exit 1
echo "kernel instruction set report OK: ${#cases[@]} cases"
