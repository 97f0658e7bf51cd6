#!/usr/bin/env bash
# check_shell.sh SOURCE_DIR
# Runs ShellCheck, at its default severity (style and above), over the shell
# of the source tree: the commands in scripts/ and .ci/ (files with a shell
# #! line) and the *.sh files under tests/ and bench/. A warning is silenced
# only in the file, by a directive under a comment that says why.
set -euo pipefail
src=$1
command -v shellcheck >/dev/null || { echo "FAIL: shellcheck is not installed (scripts/setup installs it)"; exit 1; }
cd "$src"
files=()
for f in scripts/* .ci/*; do
  [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$' && files+=("$f")
done
while IFS= read -r f; do files+=("$f"); done < <(find tests bench -name '*.sh' -type f | sort)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no shell files found in $src"; exit 1; }
# Sourced files are followed from the directive's path, relative to the script.
if ! shellcheck --external-sources --source-path=SCRIPTDIR "${files[@]}"; then
  echo "FAIL: ShellCheck found the problems above"
  exit 1
fi
echo "shell OK: ${#files[@]} files"
