#!/usr/bin/env bash
# check_labels.sh CTEST BUILD_DIR "LABEL..."
# Every test of the suite in BUILD_DIR carries at least one of the area
# labels, so that `ctest -L <label>` over the areas selects every test, and
# every area label selects at least one test.
set -euo pipefail
ctest=$1
build=$2
read -r -a areas <<<"$3"
all=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
[ -n "$all" ] || { echo "FAIL: no tests listed"; exit 1; }
selected=
for a in "${areas[@]}"; do
  tests=$("$ctest" --test-dir "$build" -N -L "^$a\$" | sed -n 's/^ *Test *#[0-9]*: //p')
  [ -n "$tests" ] || { echo "FAIL: the label $a selects no test"; exit 1; }
  selected+=$tests$'\n'
done
selected=$(sort -u <<<"$selected")
missing=$(comm -23 <(echo "$all") <(echo "$selected"))
if [ -n "$missing" ]; then
  echo "tests without an area label (${areas[*]}):"
  echo "$missing"
  exit 1
fi
echo "labels OK: $(wc -l <<<"$all") tests, each in one of: ${areas[*]}"
