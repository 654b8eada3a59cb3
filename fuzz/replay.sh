#!/usr/bin/env bash
# replay.sh BINDIR CORPUS_DIR: runs the built programs themselves (best a
# sanitizer build) on every input of the program targets' corpora, cut into
# the two files as fuzz_common.hpp does, as regular files and through pipes.
# This covers what the in-process targets leave out: main, the frame's
# opening and sizing of inputs, standard output. Every run must end with
# status 0 or 1 and no sanitizer report. Prints a count per program; exits
# 1 on any other end, naming the input.
set -u
bindir=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for tool in varpin fragpull dimcase; do
  [ -x "$bindir/$tool" ] && [ -d "$corpus/$tool" ] || continue
  n=0
  for f in "$corpus/$tool"/*; do
    [ -f "$f" ] || continue
    size=$(stat -c %s "$f")
    [ "$size" -ge 4 ] || continue
    la=$(od -An -tu1 -j2 -N2 "$f" | awk '{ print $1 + 256 * $2 }')
    [ "$la" -le $((size - 4)) ] || la=$((size - 4))
    tail -c +5 "$f" | head -c "$la" > "$work/a"
    tail -c +$((5 + la)) "$f" > "$work/b"
    for how in file pipe; do
      (
        cd "$work" || exit 99
        rm -f chr_index_SNP.txt
        if [ $how = file ]; then
          exec "$bindir/$tool" a b > out 2> err
        else
          exec "$bindir/$tool" /dev/fd/3 /dev/fd/4 3< <(cat a) 4< <(cat b) > out 2> err
        fi
      )
      rc=$?
      if { [ $rc -ne 0 ] && [ $rc -ne 1 ]; } || grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$work/err"; then
        echo "FAIL: $tool on $f ($how): status $rc"
        head -n 5 "$work/err" | sed 's/^/    /'
        fail=1
      fi
    done
    n=$((n + 1))
  done
  echo "$tool: $n corpus inputs replayed, as files and as pipes"
done
exit $fail
