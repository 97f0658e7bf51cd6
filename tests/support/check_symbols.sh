#!/usr/bin/env bash
# check_symbols.sh DEFINED UNDEFINED_ALLOWED OBJECT...
#   DEFINED: space-separated list of the external symbols the objects must
#            define, and no others.
#   UNDEFINED_ALLOWED: extended regex the objects' undefined symbols must match
#            ("" means none may be undefined).
set -euo pipefail
defined_expected=$(tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -u)
allowed=$2
shift 2
defined=$(nm -g --defined-only "$@" | awk 'NF==3 {print $3}' | sort -u)
undefined=$(nm -g --undefined-only "$@" | awk '{print $NF}' | sort -u)
status=0
if [ "$defined" != "$defined_expected" ]; then
  echo "defined symbols differ (< expected, > found):"
  diff <(echo "$defined_expected") <(echo "$defined") || true
  status=1
fi
for s in $undefined; do
  if [ -z "$allowed" ] || ! [[ $s =~ ^($allowed)$ ]]; then
    echo "unexpected undefined symbol: $s"
    status=1
  fi
done
[ $status -eq 0 ] && echo "symbols OK"
exit $status
