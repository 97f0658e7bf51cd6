#!/usr/bin/env bash
# check_tool_links.sh TESTS_DIR TOOL=TARGET:FOLDER|TARGET:FOLDER|... ...
# The tools users run (the programs of scripts/) with every target they link,
# directly or through others, and the folder that defines it. A tool must
# build without the test suite, so none of those folders may lie in
# TESTS_DIR. Prints one line per such link; status 1 when there is any.
set -euo pipefail
tests=$1
shift
status=0
for arg in "$@"; do
  tool=${arg%%=*}
  IFS='|' read -r -a links <<<"${arg#*=}"
  for link in "${links[@]}"; do
    [ -n "$link" ] || continue
    case ${link#*:}/ in
      "$tests"/*)
        echo "$tool links ${link%%:*}, defined in ${link#*:}, which is part of the test suite"
        status=1
        ;;
    esac
  done
done
[ $status -eq 0 ] && echo "tools link nothing of the test suite: ${*%%=*}"
exit $status
