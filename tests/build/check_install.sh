#!/usr/bin/env bash
# check_install.sh BUILD_DIR CONFIG "PROGRAM..."
# Installs BUILD_DIR (configuration CONFIG, may be empty) into a fresh
# temporary prefix and checks that the prefix then holds exactly the given
# programs in bin/, each executable, and nothing else.
set -euo pipefail
build=$1
config=$2
expected=$(tr ' ' '\n' <<<"$3" | grep -v '^$' | sed 's|^|bin/|' | sort)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/install-check.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

args=(--install "$build" --prefix "$prefix")
[ -n "$config" ] && args+=(--config "$config")
cmake "${args[@]}" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; echo "FAIL: cmake --install failed"; exit 1; }
rm -f "$prefix.log"

found=$(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)
status=0
if [ "$found" != "$expected" ]; then
  echo "installed files differ (< expected, > found):"
  diff <(echo "$expected") <(echo "$found") || true
  status=1
fi
for f in $expected; do
  [ -x "$prefix/$f" ] || { echo "$f is not an executable file"; status=1; }
done
[ $status -eq 0 ] && echo "install OK: ${found//$'\n'/ }"
exit $status
