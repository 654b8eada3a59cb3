#!/usr/bin/env bash
# A mapped FASTA file that changes while fragpull or dimcase reads it:
# truncated ("truncate -s"), overwritten in place ("dd conv=notrunc"), or
# replaced by a rename ("mv new g.fa"). The first two end as a read failure
# of the file: status 1, the read-failure line last on standard output,
# the reason on standard error, and what came before it a prefix of the
# unchanged file's output (never a crash, never a mix) ended by a line feed. A rename leaves the
# file being read as it was: the whole correct output, status 0.
# fragpull is held mid-run by a coordinate stream from a FIFO; dimcase by
# a reader of its standard output that stops part-way.
# Usage: changing_fasta.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

# 18 MB of sequence in 60-byte lines; the other file is as long.
awk 'BEGIN { srand(1); print ">chr1"; b = "ACGT";
             for (i = 0; i < 300000; i++) { s = ""; for (j = 0; j < 60; j++) s = s substr(b, int(rand() * 4) + 1, 1); print s } }' > orig.fa
tr ACGT TGCA < orig.fa | sed '1s/.*/>chr1/' > other.fa
awk 'BEGIN { for (i = 0; i < 200; i++) printf "r%d\tchr1\t+\t.\t%d_%d\n", i, i * 80000 + 1, i * 80000 + 70000 }' > coords.tsv
printf 'chr1\t%d\t.\tA\tC\t.\tLOWQUAL\n' 5 70000 9000000 17000000 > calls.vcf
cp orig.fa g.fa
"$bindir/fragpull" g.fa coords.tsv > fragpull.ref || bad "fragpull reference run"
"$bindir/dimcase" calls.vcf g.fa > dimcase.ref || bad "dimcase reference run"

change() {
  case $1 in
    truncate) truncate -s 1000000 g.fa ;;
    overwrite) dd if=other.fa of=g.fa conv=notrunc status=none ;;
    rename) cp other.fa g.new && mv g.new g.fa ;;
  esac
}

# check TOOL HOW STATUS: out, err and TOOL.ref against what HOW must give.
check() {
  local tool=$1 how=$2 rc=$3 body
  if [ "$how" = rename ]; then
    [ "$rc" -eq 0 ] && ok || bad "$tool, $how: status $rc, want 0"
    cmp -s "$tool.ref" out && ok || bad "$tool, $how: output differs from the unchanged file's"
    [ -s err ] && bad "$tool, $how: stderr '$(head -c 300 err)'" || ok
    return
  fi
  local why="file changed while it was read"
  [ "$how" = truncate ] && why="file shrank while it was read"
  [ "$rc" -eq 1 ] && ok || bad "$tool, $how: status $rc, want 1"
  [ "$(tail -n 1 out)" = "Error happened in reading g.fa" ] && ok ||
    bad "$tool, $how: last line '$(tail -n 1 out | head -c 100)'"
  grep -qx "$tool: g.fa: $why" err && ok || bad "$tool, $how: stderr '$(head -c 300 err)'"
  # Before it: the unchanged file's output, cut anywhere, and a line feed.
  head -n -1 out | head -c -1 > body
  cmp -s body <(head -c "$(wc -c < body)" "$tool.ref") && ok ||
    bad "$tool, $how: what was written before the failure is not the unchanged file's"
  [ "$(wc -c < body)" -gt 0 ] && ok || bad "$tool, $how: nothing written before the change"
}

rm -f coords.fifo && mkfifo coords.fifo
for how in truncate overwrite rename; do
  cp orig.fa g.fa
  # The FIFO opens once fragpull has mapped and read g.fa; the change comes
  # when the output of the first 30 lines (2 MB) has begun to arrive.
  rm -f out
  { head -n 30 coords.tsv
    for _ in $(seq 500); do [ -s out ] && break; sleep 0.02; done
    change $how
    tail -n +31 coords.tsv; } > coords.fifo &
  "$bindir/fragpull" g.fa coords.fifo > out 2> err
  rc=$?
  wait
  check fragpull $how $rc

  cp orig.fa g.fa
  # dimcase writes the one record after reading the whole file; the reader
  # takes 100 kB of it, the change comes, then the reader takes the rest.
  "$bindir/dimcase" calls.vcf g.fa 2> err | { head -c 100000; sleep 0.3; change $how; cat; } > out
  rc=${PIPESTATUS[0]}
  check dimcase $how $rc
done

echo "changing FASTA: $pass passed, $fail failed"
[ $fail -eq 0 ]
