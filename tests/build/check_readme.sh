#!/usr/bin/env bash
# check_readme.sh README SOURCE_DIR BUILD_DIR CTEST PROGRAMS
# Checks what the README names against the source tree and the build:
#   - every scripts/NAME (but a source, scripts/NAME.cpp) is an executable
#     file of SOURCE_DIR;
#   - every label given to `ctest -L` (on a ctest line or as a lone `-L X`)
#     selects at least one test of BUILD_DIR, as a whole label;
#   - every build/PATH is, in BUILD_DIR, the file of an executable target
#     (PROGRAMS lists them, one absolute path a line) or, written with a
#     final slash, a folder holding one. Paths with an extension (outputs
#     such as build/image.png) are left alone;
#   - every source or text file named in a code span (`render.cpp`,
#     `window/camera.cpp`, `tests/support/fake_gl.h`, `app/window_titles.txt`:
#     a name ending in .cpp, .h, .inc, .c, .sh, .md, .txt or .cmake) is a file
#     of SOURCE_DIR whose path ends in that name (a header the build writes,
#     such as window_titles.h, may lie in BUILD_DIR instead);
#   - every function named with parentheses in a code span (`ray_trace()`,
#     `ray_trace(show_title)`, `v3_normalize(v3_crossprod(...))`, but not
#     `std::thread::hardware_concurrency()`, `x.f()` or `$(nproc)`) is
#     called or defined, NAME( in some source, script or CMake file;
#   - every other name of the code in a code span, a word in lower case with
#     an underscore (`scene_changed`, `render_cpu_count`,
#     `raytracer_tracing`), is a word of some source, script or CMake file
#     (a function, variable, type, macro, target or option) or the name of a
#     test of BUILD_DIR;
#   - every relative link, [text](path), leads to a file or folder, from the
#     README's own folder.
# Placeholders (<area>, LABEL, *.h) are skipped.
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
  case $s in *.cpp | *.h | *.txt) continue ;; esac # a tool's source: a file, checked below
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

# The files of the source tree, without the build trees and .git, one
# relative path a line.
tree=$(mktemp)
trap 'rm -f "$tree" "$tree.names" "$tree.words"' EXIT
(cd "$src" && find . \( -path ./.git -o -path './build*' \) -prune -o -type f -print | sed 's|^\./||') >"$tree"

# spans PATTERN: the distinct matches of the Perl regular expression within
# the README's code spans.
# (The backquotes are the README's code spans, not command substitution.)
# shellcheck disable=SC2016
spans() { grep -oP '`[^`\n]+`' "$readme" | grep -oP "$1" | sort -u || true; }

# in_tree NAME: 0 when a file of the tree has a path that ends in /NAME or
# is NAME.
in_tree() {
  awk -v want="/$1" '{ p = "/" $0; n = length(want)
    if (length(p) >= n && substr(p, length(p) - n + 1) == want) { found = 1; exit } }
    END { exit !found }' "$tree"
}

files=0
while IFS= read -r f; do
  files=$((files + 1))
  in_tree "$f" || find "$build" -path "*/$f" -not -path '*/CMakeFiles/*' -print -quit | grep -q . ||
    fail "names $f, which is no file of the tree"
done < <(spans '(?<![\w./*<>$-])\w[\w./-]*\.(?:cpp|h|inc|c|sh|md|txt|cmake)(?![\w*<>/-])')

# Every name written NAME( in the tree's sources, scripts and CMake files,
# and every word of them.
code=$(grep -v -e '\.md$' -e '\.ply$' -e '\.png$' "$tree")
(cd "$src" && tr '\n' '\0' <<<"$code" | xargs -0 grep -I -h -o -P '\b[A-Za-z_]\w*(?=\s*\()' | sort -u) >"$tree.names"
{
  (cd "$src" && tr '\n' '\0' <<<"$code" | xargs -0 grep -I -h -o -P '\b[A-Za-z_]\w*\b')
  "$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p'
} | sort -u >"$tree.words"
functions=0
while IFS= read -r fn; do
  functions=$((functions + 1))
  grep -q -x -F -- "$fn" "$tree.names" || fail "names $fn(), which no source defines or calls"
done < <(spans '(?<![\w.:>$-])[A-Za-z_]\w*(?=\()')
words=0
while IFS= read -r word; do
  words=$((words + 1))
  grep -q -x -F -- "$word" "$tree.words" || fail "names $word, which is no word of the sources"
done < <(spans '(?<![\w./:>$<=-])[a-z][a-z0-9]*(?:_[a-z0-9]+)+(?![\w(./<>=-])')

links=0
here=$(dirname "$readme")
while IFS= read -r target; do
  target=${target%%#*}
  case $target in '' | *://* | mailto:*) continue ;; esac
  links=$((links + 1))
  [ -e "$here/$target" ] || fail "links to $target, which does not exist"
done < <(grep -oP '\]\(\K[^)\s]+(?=\))' "$readme" | sort -u)

[ $failures -eq 0 ] || exit 1
echo "README OK: $scripts scripts, $labels labels, $paths build paths, $files files, $functions functions, $words names, $links links"
