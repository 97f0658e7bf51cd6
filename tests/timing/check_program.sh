#!/usr/bin/env bash
# check_program.sh MODE PROGRAM
# Runs PROGRAM in a private temporary directory and checks its output:
#   cachetest            four lines on stdout: two banners and two result lines
#                        with the full size and stride and time >= 1.000;
#                        nothing on stderr; status 0.
#   cachetest-no-memory  run with too little address space for the array (or,
#                        when ASAN_OPTIONS limits allocations, under that
#                        limit): one "cachetest: " line on stderr, status 1.
#   timertest            100 lap lines on stdout, the cost line for 1000000
#                        readings on stderr; status 0.
#   cachetest-merged,    the same with standard error merged into standard
#   timertest-merged     output in one pipe (2>&1 | ...): the same lines,
#                        each whole, in the same order, the cost line last.
set -uo pipefail
mode=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*"; echo "--- stdout"; cat out; echo "--- stderr"; cat err; exit 1; }
num='[0-9]+\.[0-9]{3}'

# run_merged: run the program with both streams into one pipe, into out.
run_merged() {
  : >err
  "$program" 2>&1 | cat >out
  status=${PIPESTATUS[0]}
}

case $mode in
  cachetest | cachetest-merged)
    if [ "$mode" = cachetest ]; then
      "$program" >out 2>err
      status=$?
    else
      run_merged
    fi
    [ "$status" -eq 0 ] || fail "status $status"
    [ -s err ] && fail "unexpected output on stderr"
    [ "$(wc -l <out)" -eq 4 ] || fail "expected 4 lines"
    [ "$(sed -n 1p out)" = "### fillArray ###" ] || fail "line 1"
    [ "$(sed -n 3p out)" = "### sumArray ###" ] || fail "line 3"
    for n in 2 4; do
      line=$(sed -n ${n}p out)
      [[ $line =~ ^size\ =\ 20000000,\ stride\ =\ 100000,\ time\ =\ ($num)\ \(us:\ $num,\ sy:\ $num\)$ ]] ||
        fail "line $n format"
      awk -v t="${BASH_REMATCH[1]}" 'BEGIN { exit !(t >= 1.0) }' || fail "line $n: time below 1.000"
    done
    ;;
  cachetest-no-memory)
    if [[ ${ASAN_OPTIONS:-} != *max_allocation_size_mb* ]]; then
      ulimit -v 40000  # KiB; the array needs 80,000,000 bytes
    fi
    "$program" >out 2>err.all
    status=$?
    grep -v '^==[0-9]*==' err.all >err  # the sanitizer's own notice of the refusal
    [ $status -eq 1 ] || fail "status $status, expected 1"
    [ "$(wc -l <err)" -eq 1 ] || fail "expected one line on stderr"
    grep -q '^cachetest: .*array' err || fail "stderr message"
    [ -s out ] && fail "a phase started without the array"
    ;;
  timertest)
    "$program" >out 2>err
    status=$?
    [ "$status" -eq 0 ] || fail "status $status"
    [ "$(wc -l <out)" -eq 100 ] || fail "expected 100 lap lines"
    bad=$(grep -cvE "^Task took $num sec \(us: $num, sy: $num\)$" out)
    [ "$bad" -eq 0 ] || fail "$bad malformed lap lines"
    [ "$(wc -l <err)" -eq 1 ] || fail "expected one line on stderr"
    grep -qE "^1000000x timeInterval took $num sec \(user: $num, sys: $num\)$" err || fail "cost line"
    ;;
  timertest-merged)
    run_merged
    [ "$status" -eq 0 ] || fail "status $status"
    [ "$(wc -l <out)" -eq 101 ] || fail "expected 101 lines"
    bad=$(head -n 100 out | grep -cvE "^Task took $num sec \(us: $num, sy: $num\)$")
    [ "$bad" -eq 0 ] || fail "$bad malformed lap lines among the first 100"
    tail -n 1 out | grep -qE "^1000000x timeInterval took $num sec \(user: $num, sys: $num\)$" ||
      fail "cost line not last"
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
echo "output OK"
