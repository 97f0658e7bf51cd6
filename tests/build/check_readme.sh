#!/usr/bin/env bash
# check_readme.sh README SOURCE_DIR BUILD_DIR CTEST PROGRAMS
# Checks what the README names against the source tree and the build:
#   - every scripts/NAME is an executable file of SOURCE_DIR;
#   - every label given to `ctest -L` (on a ctest line or as a lone `-L X`)
#     selects at least one test of BUILD_DIR, as a whole label;
#   - every build/PATH is, in BUILD_DIR, the file of an executable target
#     (PROGRAMS lists them, one absolute path a line) or, written with a
#     final slash, a folder holding one. Paths with an extension (outputs
#     such as build/image.png) are left alone.
# Placeholders (<area>, LABEL) are skipped.
set -euo pipefail
readme=$1
src=$2
build=$3
ctest=$4
programs=$5
[ -s "$programs" ] || { echo "FAIL: no program list in $programs"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# names PATTERN: the distinct matches of the Perl regular expression in the README.
names() { grep -oP "$1" "$readme" | sort -u; }

scripts=0
while IFS= read -r s; do
  scripts=$((scripts + 1))
  if [ ! -f "$src/$s" ]; then
    fail "the README names $s, which does not exist"
  elif [ ! -x "$src/$s" ]; then
    fail "the README names $s, which is not executable"
  fi
done < <(names '(?<![\w./$-])scripts/[\w.-]+')

labels=0
# The backquotes are the README's code spans, not command substitution.
# shellcheck disable=SC2016
label_pattern='(?:ctest\b[^`\n]*?\s|`)-L\s+\K[^\s`]+'
while IFS= read -r label; do
  case $label in *'<'* | *[A-Z]*) continue ;; esac
  labels=$((labels + 1))
  count=$("$ctest" --test-dir "$build" -N -L "^${label}\$" | sed -n 's/^Total Tests: //p')
  [ "${count:-0}" -gt 0 ] || fail "ctest -L $label selects no test"
done < <(names "$label_pattern")

paths=0
while IFS= read -r p; do
  rel=${p#build/}
  case $rel in '' | *'<'* | *.*) continue ;; esac
  paths=$((paths + 1))
  if [[ $rel == */ ]]; then
    grep -q -F -- "$build/$rel" "$programs" || fail "$p holds no program of the build"
  else
    grep -q -x -F -- "$build/$rel" "$programs" || fail "$p is not a program of the build"
  fi
done < <(names '(?<![\w./$-])build/[\w./<>-]*' | sed 's/\.$//')

[ $failures -eq 0 ] || exit 1
echo "README OK: $scripts scripts, $labels labels, $paths build paths"
