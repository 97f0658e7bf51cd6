#!/usr/bin/env bash
# check_fit_mesh_script.sh FIT_MESH
# Runs the command FIT_MESH (scripts/fit_mesh) in a stand-in repository whose
# cmake only records its calls and "builds" a tool that prints its
# arguments: the command builds the tool in build/ (configuring it first
# when build/ is new) and hands it every argument unchanged, with its exit
# status; when the build fails it shows the build's output, says so in one
# line and runs no tool.
set -euo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fit-mesh-script-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/scripts" "$work/bin"
cp "$script" "$repo/scripts/fit_mesh"
printf '#!/bin/sh\n' >"$repo/scripts/setup"
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_LOG"
[ -z "${FAKE_BUILD_FAILS:-}" ] || { echo "compiler says no"; exit 2; }
if [ "$1" = -S ]; then mkdir -p "$4" && touch "$4/CMakeCache.txt"; exit 0; fi
mkdir -p "$2/scripts"
printf '#!/usr/bin/env bash\nprintf "<%%s>" "$@"; echo; exit 3\n' >"$2/scripts/fit_mesh"
chmod +x "$2/scripts/fit_mesh"
EOF
chmod +x "$repo/scripts/setup" "$work/bin/cmake"
export FAKE_LOG=$work/log PATH="$work/bin:$PATH"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
out=$(cd "$work" && "$repo/scripts/fit_mesh" 'in file.ply' out.ply --up -y 2>&1) || status=$?
[ "$status" = 3 ] || fail "first run: status $status, expected the tool's 3"
[ "$out" = "<in file.ply><out.ply><--up><-y>" ] || fail "first run: the tool got '$out'"
[ "$(cat "$FAKE_LOG")" = "cmake -S $repo -B $repo/build -DCMAKE_BUILD_TYPE=Release
cmake --build $repo/build --target fit_mesh" ] || fail "first run: cmake calls $(cat "$FAKE_LOG")"

: >"$FAKE_LOG"
status=0
out=$(FAKE_BUILD_FAILS=1 "$repo/scripts/fit_mesh" in.ply out.ply 2>&1) || status=$?
[ "$status" = 1 ] || fail "failed build: status $status, expected 1"
[ "$out" = "compiler says no
fit_mesh: could not build $repo/build/scripts/fit_mesh" ] || fail "failed build: printed '$out'"
[ "$(cat "$FAKE_LOG")" = "cmake --build $repo/build --target fit_mesh" ] || fail "failed build: cmake calls $(cat "$FAKE_LOG")"

[ $failures -eq 0 ] || exit 1
echo "scripts/fit_mesh builds its tool and passes the arguments on"
