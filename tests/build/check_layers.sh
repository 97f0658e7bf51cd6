#!/usr/bin/env bash
# check_layers.sh DIR NAME=FOLDER=GL=FILE|FILE|... ...
# The layers, bottom first: the libraries below the ray tracer (the escape
# of echoed input, the PLY reader, ...), the ray tracer's layers, each with
# its folder, whether it may include GL headers (GL "gl", else "-") and its
# files (absolute paths); the program's main is the last "layer", with DIR
# as its folder.
# The build gives each layer only its own headers and those of the layers
# it builds on, so an upward include fails to compile; this check keeps that
# true:
#   - every source (.cpp) and header (.h, .inc) file under DIR and under each
#     layer's folder belongs to exactly one layer, and lies in its folder or
#     the folder's include/;
#   - no include names a path: a quoted include is a bare file name, and no
#     include is absolute or climbs with "..", which would reach past the
#     include folders the build gives a layer;
#   - only the layers marked gl include a GL, GLU or GLUT header (<GL/...>),
#     so the layers below the window build and link without them.
# Prints one line per violation; status 1 when there is any.
set -euo pipefail
dir=$1
shift
declare -A owner=() gl=()
names=()
folders=("$dir")
top=$(dirname "$dir") # messages name files from here
status=0
for arg in "$@"; do
  name=${arg%%=*}
  rest=${arg#*=}
  folder=${rest%%=*}
  rest=${rest#*=}
  gl[$name]=${rest%%=*}
  names+=("$name")
  folders+=("$folder")
  IFS='|' read -r -a files <<<"${rest#*=}"
  for f in "${files[@]}"; do
    if [ -n "${owner[$f]:-}" ]; then
      echo "$f belongs to both ${owner[$f]} and $name"
      status=1
    fi
    owner[$f]=$name
    [ -f "$f" ] || { echo "$name: $f does not exist"; status=1; continue; }
    case $(dirname "$f") in
      "$folder" | "$folder/include") ;;
      *) echo "$name: $f lies outside the layer's folder $folder"; status=1 ;;
    esac
  done
done

while IFS= read -r -d '' f; do
  name=${owner[$f]:-}
  if [ -z "$name" ]; then
    echo "${f#"$top"/} belongs to no layer"
    status=1
    continue
  fi
  while IFS= read -r spelt; do
    case $spelt in
      \"*/*\"* | \<..*/* | \</* | *\<*/../* | \"/*)
        echo "$name: ${f#"$top"/} has #include $spelt, which names a path; include a header by its file name"
        status=1
        ;;
    esac
    case $spelt in
      \<GL/*)
        if [ "${gl[$name]}" != gl ]; then
          echo "$name: ${f#"$top"/} has #include $spelt; only the window layer and main include GL headers"
          status=1
        fi
        ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//p' "$f")
done < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print0 | sort -zu)

[ $status -eq 0 ] && echo "layers OK: ${names[*]}"
exit $status
