#!/usr/bin/env bash
# run_cases.sh PROGRAM CASES_DIR [CASE...]
#
# Runs PROGRAM once per case directory under CASES_DIR. A case directory
# holds the input files and:
#   args      the command-line arguments, as shell words (required)
#   stdout    expected standard output, byte for byte (absent: empty)
#   stderr    expected standard error, byte for byte (absent: not checked,
#             except that it must hold no note: only a case that shows its
#             notes may raise one)
#   status    expected exit status (absent: 0)
#   setup     optional shell script run in the work directory first
#   expected/ files that must exist afterwards with exactly this content
#   absent    names (one a line) that must not exist afterwards
#   check     optional shell script run afterwards; must exit 0 (it may run
#             the program again as "$CASE_PROGRAM" ${CASE_OPTIONS:-} ...)
# The work directory is a fresh copy of the case; a failing case's copy is
# kept and named in the report.
# CASE_OPTIONS, when set, is put before every case's arguments (shell words):
# CTest runs every table again with -@ 1, -@ 2 and -@ 7, which must change
# nothing.
set -u
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export CASE_PROGRAM=$prog
cases=$(cd "$2" && pwd)
shift 2
if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for d in "$cases"/*/; do names+=("$(basename "$d")"); done
fi
pass=0; fail=0
for name in "${names[@]}"; do
  src=$cases/$name
  work=$(mktemp -d "${TMPDIR:-/tmp}/case.$(basename "$prog").$name.XXXXXX")
  cp -R "$src"/. "$work"/
  rm -rf "$work/expected"
  why=()
  (
    cd "$work" || exit 99
    if [ -f setup ]; then bash ./setup || exit 98; fi
    eval "set -- ${CASE_OPTIONS:-} $(cat args)"
    "$prog" "$@" > .stdout 2> .stderr < /dev/null
    echo $? > .status
  )
  want_status=0; [ -f "$src/status" ] && want_status=$(cat "$src/status")
  got_status=$(cat "$work/.status" 2>/dev/null || echo "setup failed")
  [ "$got_status" = "$want_status" ] || why+=("status $got_status, want $want_status")
  if [ -f "$src/stdout" ]; then cmp -s "$src/stdout" "$work/.stdout" || why+=("stdout differs")
  else [ -s "$work/.stdout" ] && why+=("stdout not empty"); fi
  if [ -f "$src/stderr" ]; then cmp -s "$src/stderr" "$work/.stderr" || why+=("stderr differs")
  elif grep -q ': note: ' "$work/.stderr"; then why+=("a note on stderr"); fi
  if [ -d "$src/expected" ]; then
    for f in "$src"/expected/*; do
      b=$(basename "$f")
      cmp -s "$f" "$work/$b" || why+=("$b differs")
    done
  fi
  if [ -f "$src/absent" ]; then
    while IFS= read -r f; do
      [ -n "$f" ] || continue
      compgen -G "$work/$f" > /dev/null && why+=("$f exists")
    done < "$src/absent"
  fi
  if [ -f "$src/check" ]; then (cd "$work" && bash ./check) || why+=("check failed"); fi
  if [ ${#why[@]} -eq 0 ]; then
    pass=$((pass + 1)); rm -rf "$work"
  else
    fail=$((fail + 1))
    printf 'FAIL %s: %s (kept in %s)\n' "$name" "$(IFS=';'; echo "${why[*]}")" "$work"
  fi
done
printf '%s: %d passed, %d failed\n' "$(basename "$prog")" "$pass" "$fail"
[ "$fail" -eq 0 ]
