#!/usr/bin/env bash
# run_table.sh BINDIR TABLE
#
# Runs every case line of TABLE (see the header of frame_failures/table.tst)
# with the program of its first column from BINDIR, in a fresh copy of the
# table's directory, and checks exit status, standard output, standard
# error and varpin's result file. A failing case's copy is kept and named
# in the report.
set -u
bin=$(cd "$1" && pwd)
table=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
fixtures=$(dirname "$table")
pass=0; fail=0; n=0
while IFS=$'\t' read -r tool status stdout result args; do
  case "$tool" in ''|'#'*) continue ;; esac
  n=$((n + 1))
  work=$(mktemp -d "${TMPDIR:-/tmp}/table.$tool.$n.XXXXXX")
  cp -R "$fixtures"/. "$work"/
  mkdir -p "$work/adir"
  [ "$result" = kept ] && printf 'previous result\n' > "$work/chr_index_SNP.txt"
  got_status=$(cd "$work" && eval "set -- $args" &&
               "$bin/$tool" "$@" > .stdout 2> .stderr < /dev/null; echo $?)
  why=()
  [ "$got_status" = "$status" ] || why+=("status $got_status, want $status")
  printf '%b' "$stdout" | cmp -s - "$work/.stdout" || why+=("stdout differs")
  case "$result" in
    kept) [ "$(cat "$work/chr_index_SNP.txt" 2>/dev/null)" = "previous result" ] ||
            why+=("previous result lost") ;;
    new) cmp -s "$fixtures/expected_chr_index_SNP.txt" "$work/chr_index_SNP.txt" ||
           why+=("chr_index_SNP.txt differs") ;;
  esac
  compgen -G "$work/chr_index_SNP.txt.*" > /dev/null && why+=("temporary file left")
  # The usage message is the whole report; other failures add one line of
  # cause on standard error at most.
  case "$stdout" in
    Lacking*) [ -s "$work/.stderr" ] && why+=("standard error not empty") ;;
    *) [ "$(wc -l < "$work/.stderr")" -le 1 ] || why+=("more than one line on standard error") ;;
  esac
  if [ ${#why[@]} -eq 0 ]; then
    pass=$((pass + 1)); rm -rf "$work"
  else
    fail=$((fail + 1))
    printf 'FAIL line %d (%s %s): %s (kept in %s)\n' "$n" "$tool" "$args" \
      "$(IFS=';'; echo "${why[*]}")" "$work"
  fi
done < "$table"
printf '%s: %d passed, %d failed\n' "$(basename "$table")" "$pass" "$fail"
[ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]
