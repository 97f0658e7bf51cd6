#!/usr/bin/env bash
# check_setup.sh SETUP
# Runs the set-up script SETUP as on a fresh machine: against stand-in
# commands that are the only ones on PATH (a dpkg-query that reports chosen
# packages missing, an id that answers 0 or 1000, apt-get and sudo that
# record their arguments, a clang of a fixed version) and the few real tools
# the script needs. Each case checks what was asked of apt-get, through sudo
# or not, what was printed and the exit status.
set -euo pipefail
setup=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The real tools setup runs, linked into each case's bin directory.
real_tools=(bash env grep cut)
for t in "${real_tools[@]}"; do
  command -v "$t" >/dev/null || { echo "FAIL: $t not found"; exit 1; }
done

# make_bin DIR UID SUDO: a bin directory with the stand-ins; a sudo only when
# SUDO is 1. The stand-ins read FAKE_MISSING (packages not installed, one
# space-separated list), FAKE_APT_FAIL (the apt-get step that fails) and log
# to FAKE_LOG.
make_bin() {
  local dir=$1 uid=$2 sudo=$3 t
  mkdir -p "$dir"
  for t in "${real_tools[@]}"; do ln -s "$(command -v "$t")" "$dir/$t"; done
  cat >"$dir/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE
pkg=${!#}
for m in $FAKE_MISSING; do
  if [ "$m" = "$pkg" ]; then
    echo "dpkg-query: no packages found matching $pkg" >&2
    exit 1
  fi
done
printf 'install ok installed'
EOF
  cat >"$dir/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}] $*" >>"$FAKE_LOG"
if [ "$1" = "${FAKE_APT_FAIL:-}" ]; then
  echo "E: Unable to locate package (stand-in failure)" >&2
  exit 100
fi
EOF
  cat >"$dir/id" <<EOF
#!/usr/bin/env bash
[ "\$1" = -u ] && echo $uid
EOF
  cat >"$dir/clang" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -dumpversion ] && echo 16.0.6
EOF
  if [ "$sudo" = 1 ]; then
    cat >"$dir/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo $*" >>"$FAKE_LOG"
exec "$@"
EOF
  fi
  for t in dpkg-query apt-get id clang sudo; do
    [ -e "$dir/$t" ] && chmod +x "$dir/$t"
  done
  return 0
}

apt='DEBIAN_FRONTEND=noninteractive apt-get'
install='install -y -q --no-install-recommends'
# Cases: name | id -u | sudo present | arguments | missing packages |
# failing apt-get step | expected status | expected log (lines split by ;) |
# text expected in the output
cases=(
  "root, packages missing|0|0||libbullet-dev xvfb||0|apt-get [DEBIAN_FRONTEND=noninteractive] update -q;apt-get [DEBIAN_FRONTEND=noninteractive] $install libbullet-dev xvfb|setup: installing libbullet-dev xvfb"
  "root, --bench|0|0|--bench|libbenchmark-dev||0|apt-get [DEBIAN_FRONTEND=noninteractive] update -q;apt-get [DEBIAN_FRONTEND=noninteractive] $install libbenchmark-dev|"
  "not root, sudo, --fuzz: one update for two installs|1000|1|--fuzz|xdotool clang libclang-rt-16-dev||0|sudo env $apt update -q;apt-get [DEBIAN_FRONTEND=noninteractive] update -q;sudo env $apt $install xdotool clang;apt-get [DEBIAN_FRONTEND=noninteractive] $install xdotool clang;sudo env $apt $install libclang-rt-16-dev;apt-get [DEBIAN_FRONTEND=noninteractive] $install libclang-rt-16-dev|"
  "not root, sudo, fuzz runtime only|1000|1|--bench --fuzz|libclang-rt-16-dev||0|sudo env $apt update -q;apt-get [DEBIAN_FRONTEND=noninteractive] update -q;sudo env $apt $install libclang-rt-16-dev;apt-get [DEBIAN_FRONTEND=noninteractive] $install libclang-rt-16-dev|"
  "not root, no sudo|1000|0||g++ xvfb||1||setup: these packages are missing and neither root nor sudo is available: g++ xvfb"
  "root, nothing missing|0|0|--bench --fuzz|||0||"
  "not root, nothing missing, no sudo|1000|0||||0||"
  "apt-get update fails|0|0||cmake|update|100|apt-get [DEBIAN_FRONTEND=noninteractive] update -q|setup: apt-get update failed (status 100)"
  "apt-get install fails|1000|1||cmake|install|100|sudo env $apt update -q;apt-get [DEBIAN_FRONTEND=noninteractive] update -q;sudo env $apt $install cmake;apt-get [DEBIAN_FRONTEND=noninteractive] $install cmake|E: Unable to locate package (stand-in failure)"
  "a wrong argument|0|0|--help|xvfb||2||usage: scripts/setup [--bench] [--fuzz]"
)

# fail TEXT: one problem of the current case, under its name.
fail() {
  [ $bad -eq 1 ] || echo "FAIL: $name"
  bad=1
  echo "  $*"
}

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name uid sudo args missing fail want_status want_log want_text <<<"$c"
  n=$((n + 1))
  dir=$work/case$n
  make_bin "$dir/bin" "$uid" "$sudo"
  : >"$dir/log"
  status=0
  # shellcheck disable=SC2086 # the arguments are a word list
  FAKE_MISSING=$missing FAKE_APT_FAIL=$fail FAKE_LOG=$dir/log PATH=$dir/bin \
    "$dir/bin/bash" "$setup" $args >"$dir/out" 2>&1 || status=$?
  bad=0
  [ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status"
  tr ';' '\n' <<<"$want_log" | grep -v '^$' >"$dir/expected" || true
  if ! cmp -s "$dir/log" "$dir/expected"; then
    fail "apt-get and sudo were asked:"
    sed 's/^/    /' "$dir/log"
    echo "  expected:"
    sed 's/^/    /' "$dir/expected"
  fi
  if [ -n "$want_text" ] && ! grep -q -F -- "$want_text" "$dir/out"; then
    fail "the output lacks: $want_text"
  fi
  if [ $bad -eq 1 ]; then
    failures=$((failures + 1))
    echo "  output:"
    sed 's/^/    /' "$dir/out"
  fi
done
[ $failures -eq 0 ] || exit 1
echo "setup OK: $n cases"
