#!/usr/bin/env bash
# check_layers.sh DIR LAYER=FILE|FILE|... ...
# The layers are given bottom first, each with its source and header files
# (absolute paths). Checks that
#   - every quoted #include of a layer's file names a header of the same
#     layer or of a layer below it, and
#   - every .cpp and .h file in DIR belongs to one of the layers.
# Prints one line per violation; status 1 when there is any.
set -euo pipefail
dir=$1
shift
declare -A header_layer=() file_seen=()
names=() lists=()
for arg in "$@"; do
  names+=("${arg%%=*}")
  lists+=("${arg#*=}")
done
for i in "${!names[@]}"; do
  IFS='|' read -r -a files <<<"${lists[$i]}"
  for f in "${files[@]}"; do
    file_seen[$f]=1
    case $f in *.h | *.inc) header_layer[$(basename "$f")]=$i ;; esac
  done
done

status=0
for i in "${!names[@]}"; do
  IFS='|' read -r -a files <<<"${lists[$i]}"
  for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "${names[$i]}: $f does not exist"; status=1; continue; }
    while IFS= read -r h; do
      j=${header_layer[$h]:-}
      if [ -z "$j" ]; then
        echo "${names[$i]}: $(basename "$f") includes \"$h\", which belongs to no layer"
        status=1
      elif [ "$j" -gt "$i" ]; then
        echo "${names[$i]}: $(basename "$f") includes \"$h\" of the higher layer ${names[$j]}"
        status=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done
done

for f in "$dir"/*.cpp "$dir"/*.h; do
  [ -e "$f" ] || continue
  [ -n "${file_seen[$f]:-}" ] || { echo "$(basename "$f") belongs to no layer"; status=1; }
done
[ $status -eq 0 ] && echo "layers OK: ${names[*]}"
exit $status
