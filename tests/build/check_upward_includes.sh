#!/usr/bin/env bash
# check_upward_includes.sh CXX CHECK_LAYERS LAYER... USES... TARGET...
#   CXX:          the C++ compiler of the build.
#   CHECK_LAYERS: tests/build/check_layers.sh, the check of how includes are
#                 spelt.
#   LAYER:        NAME=FOLDER=...=FILE|FILE|..., as check_layers.sh takes
#                 them (its fields between the folder and the files are
#                 passed on as they are), bottom layer first, the program's
#                 main last. A layer's public headers are those in
#                 FOLDER/include, or, for a library without that folder (the
#                 PLY reader), those in FOLDER itself.
#   USES:         ^LAYER=NAME|NAME|...: the layers below LAYER whose public
#                 headers it may include (those it builds on); none if empty.
#   TARGET:       +LAYER=TARGET=DIR|DIR|...: a target that compiles files of
#                 LAYER, with the include directories the build gives it.
# For every target, each header it must not reach is included in a probe,
# spelt in several ways: by its bare name ("render.h", <render.h>), and by
# paths from the layer's folder, the ray tracer's folder, the repository and
# the root. Headers a target must not reach are the public headers of the
# layers above its own and the internal headers of every other layer (so
# nothing of the ray tracer's reaches the libraries below it). Each
# probe must be refused: by check_layers.sh (a path in an include) or by the
# compiler, which must not find the header with the target's include
# directories (and, for a quoted include, the folder of the layer's files,
# searched first). As a control, a probe of every header the target may reach
# must compile. Prints one line per probe that got through; status 1 if any.
# A layer below that LAYER does not build on is neither probed nor included.
set -euo pipefail
cxx=$1
check_layers=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/layer" "$work/compile"
probe=$work/compile/probe.cpp

names=()
declare -A folder_of=() public_of=() internal_of=() uses_of=()
targets=()
for arg in "$@"; do
  if [[ $arg == +* ]]; then
    targets+=("${arg#+}")
    continue
  fi
  if [[ $arg == ^* ]]; then
    arg=${arg#^}
    uses_of[${arg%%=*}]=" ${arg#*=} "
    uses_of[${arg%%=*}]=${uses_of[${arg%%=*}]//|/ }
    continue
  fi
  IFS='=' read -r -a fields <<<"$arg"
  name=${fields[0]}
  folder=${fields[1]}
  names+=("$name")
  folder_of[$name]=$folder
  IFS='|' read -r -a files <<<"${fields[-1]}"
  public=$folder/include
  [ -d "$public" ] || public=$folder
  for f in "${files[@]}"; do
    case $f in
      "$public"/*.h) public_of[$name]+="$f " ;;
      *.h | *.inc) internal_of[$name]+="$f " ;;
    esac
  done
done
top=$(dirname "${folder_of[${names[-1]}]}")  # the repository holds raytracer/

# spellings FILE: the ways of including the header FILE that are probed, one
# per line.
spellings() {
  local base from_top inner
  base=$(basename "$1")
  from_top=${1#"$top"/}
  inner=${from_top#raytracer/} # a ray tracer's header from raytracer/
  printf '%s\n' "\"$base\"" "<$base>" "\"../$inner\"" "<../$inner>" \
    "\"../../$from_top\"" "\"$inner\"" "<$inner>" \
    "<$from_top>" "\"$1\"" "<$1>"
}

# refused[SPELT] is set for every spelling of every header that the layer
# check refuses in a file of a layer: one run over a file of all of them, in
# a layer shaped as the bottom one (its fields between folder and files).
IFS='=' read -r -a fields <<<"$1"
probe_layer=probe=$work/layer
for field in "${fields[@]:2:${#fields[@]}-3}"; do probe_layer+="=$field"; done
probe_layer+="=$work/layer/probe.cpp"
declare -A refused=()
for name in "${names[@]}"; do
  for f in ${public_of[$name]:-} ${internal_of[$name]:-}; do spellings "$f"; done
done | sed 's/^/#include /' >"$work/layer/probe.cpp"
while IFS= read -r line; do
  spelt=${line#*has #include }
  refused[${spelt%, which names a path*}]=1
done < <("$check_layers" "$work/layer" "$probe_layer" | grep ', which names a path' || true)

# not_found SPELT FOLDER DIRS...: 0 when the compiler, given a probe that
# includes SPELT, cannot find that header.
not_found() {
  local spelt=$1 folder=$2
  shift 2
  printf '#include %s\n' "$spelt" >"$probe"
  ! "$cxx" -std=c++17 -fsyntax-only -iquote "$folder" "${@/#/-I}" "$probe" 2>"$work/err" &&
    grep -Eq "probe\.cpp:1:[0-9]+: fatal error: .*(No such file or directory|file not found)" "$work/err"
}

status=0
for entry in "${targets[@]}"; do
  layer=${entry%%=*}
  rest=${entry#*=}
  target=${rest%%=*}
  IFS='|' read -r -a dirs <<<"${rest#*=}"
  folder=${folder_of[$layer]}
  visible=() hidden=()
  above=0
  for name in "${names[@]}"; do
    if [ "$name" = "$layer" ]; then
      above=1
      read -r -a files <<<"${public_of[$name]:-}"
      visible+=("${files[@]}")
      continue
    fi
    read -r -a files <<<"${internal_of[$name]:-}"
    hidden+=("${files[@]}")
    read -r -a files <<<"${public_of[$name]:-}"
    if [ $above -eq 1 ]; then
      hidden+=("${files[@]}")
    elif [[ ${uses_of[$layer]:-} == *" $name "* ]]; then
      visible+=("${files[@]}")
    fi
  done

  # The control: what the target may include compiles with these flags.
  : >"$probe"
  for f in "${visible[@]}"; do printf '#include "%s"\n' "$(basename "$f")" >>"$probe"; done
  if ! "$cxx" -std=c++17 -fsyntax-only -iquote "$folder" "${dirs[@]/#/-I}" "$probe" 2>"$work/err"; then
    echo "$target: the headers it may include do not compile with its include directories:"
    cat "$work/err"
    status=1
    continue
  fi

  for f in "${hidden[@]}"; do
    while IFS= read -r spelt; do
      if [ -n "${refused[$spelt]:-}" ]; then continue; fi
      if not_found "$spelt" "$folder" "${dirs[@]}"; then continue; fi
      echo "$target ($layer) reaches ${f#"$top"/} through #include $spelt"
      status=1
    done < <(spellings "$f")
  done
done
[ $status -eq 0 ] && echo "upward includes refused: ${names[*]}"
exit $status
