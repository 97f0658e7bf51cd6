#!/bin/sh
# expect_fuzz_failure.sh REPLAY CORPUS PATTERN - passes when the replay
# program REPLAY, run on CORPUS, fails one of its checks with a message
# matching the extended regular expression PATTERN; a clean run, or a crash
# without that message, fails.
set -u
out=$("$1" "$2" 2>&1)
status=$?
printf '%s\n' "$out" | tail -n 5
if [ "$status" -eq 0 ]; then
  echo "expected a failed check, the replay passed" >&2
  exit 1
fi
printf '%s\n' "$out" | grep -Eq "$3" || { echo "no message matching: $3" >&2; exit 1; }
