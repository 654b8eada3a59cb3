# Shared by the heavy tests (sourced; not a test itself). Sets bindir from
# argument 1, makes a work directory and goes there, and gives the checks.
set -u
bindir=$(cd "$1" && pwd)
work=$(mktemp -d "${HEAVY_TMPDIR:-${TMPDIR:-/tmp}}/heavy.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
cd "$work"
pass=0; fail=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }
many() { head -c "$2" /dev/zero | tr '\0' "$1"; }   # many BYTE COUNT
exec 3>&1
# timed LABEL CMD...: runs CMD (with its redirections), prints LABEL and
# the wall time on the script's standard output, sets rc and secs.
# When CMD is a program and /usr/bin/time exists, its peak memory too.
timed() {
  local t0 t1 mem=""
  t0=$(date +%s.%N)
  if [ -x /usr/bin/time ] && [ -x "$2" ]; then
    /usr/bin/time -f %M -o "$work/.mem" "${@:2}"
    rc=$?
    mem=", peak $(($(tail -n 1 "$work/.mem") / 1024)) MiB"
  else
    "${@:2}"
    rc=$?
  fi
  t1=$(date +%s.%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  echo "$1: $secs s$mem" >&3
}
# within SECONDS: the last timed run took less.
within() { awk -v s="$secs" -v l="$1" 'BEGIN { exit !(s < l) }'; }
# summary NAME: the count line and the script's status.
summary() {
  echo "$1: $pass passed, $fail failed"
  [ $fail -eq 0 ]
}
