#!/usr/bin/env bash
# check_usage.sh MAKE_MESHES SCRIPTS_DIR
# The tools answer a wrong call (no arguments, an option they do not know,
# --help, an option without its value) with their usage on standard error
# (make_meshes also a folder it cannot write into, named as every echo of
# input is: control bytes as \xHH)
# and a non-zero status, and leave nothing behind: run in an empty folder,
# the folder stays empty.
set -euo pipefail
make_meshes=$1
scripts=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/usage-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Cases: expected status | usage text | command and arguments (tab-separated)
tab=$'\t'
cases=(
  "1${tab}Usage: ${tab}$make_meshes${tab}--help"
  "1${tab}Usage: ${tab}$make_meshes${tab}-o"
  "1${tab}Usage: ${tab}$make_meshes"
  "1${tab}Usage: ${tab}$make_meshes${tab}a${tab}b"
  "1${tab}Usage: ${tab}$make_meshes${tab}--grid${tab}10"
  "1${tab}make_meshes: cannot create /nonexistent\\x1b[2J\\xc2\\x9b/icosphere.ply${tab}$make_meshes${tab}/nonexistent"$'\e[2J\xc2\x9b'
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive${tab}--help"
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive"
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive${tab}."
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive${tab}.${tab}--${tab}key:q"
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive${tab}--window"
  "2${tab}usage: scripts/gui_drive ${tab}$scripts/gui_drive${tab}--results${tab}.${tab}--pipe"
  "2${tab}usage: scripts/xvfb_session ${tab}$scripts/xvfb_session"
)
failures=0
for c in "${cases[@]}"; do
  IFS=$tab read -r -a f <<<"$c"
  want_status=${f[0]} want_text=${f[1]}
  cmd=("${f[@]:2}")
  status=0
  (cd "$work" && timeout 20 "${cmd[@]}") >"$work.out" 2>"$work.err" || status=$?
  problems=()
  [ "$status" = "$want_status" ] || problems+=("status $status, expected $want_status")
  grep -q -F -- "$want_text" "$work.err" || problems+=("no '$want_text' line on standard error")
  [ ! -s "$work.out" ] || problems+=("standard output not empty")
  [ -z "$(ls -A "$work")" ] || problems+=("left behind: $(ls -A "$work")")
  rm -rf "${work:?}"/* "${work:?}"/.[!.]* 2>/dev/null || true
  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL: ${cmd[*]}"
    printf '  %s\n' "${problems[@]}"
    sed 's/^/  stderr: /' "$work.err"
  fi
done
rm -f "$work.out" "$work.err"
[ $failures -eq 0 ] || exit 1
echo "usage OK: ${#cases[@]} wrong calls"
