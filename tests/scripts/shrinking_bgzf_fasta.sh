#!/usr/bin/env bash
# A bgzip-compressed FASTA file truncated while fragpull or dimcase inflates
# it, at -@ 1, 2, 4 and 8: each run ends as a read failure of the file
# (status 1, the read-failure line last on standard output after a prefix
# of the whole file's output, a cause line on standard error), or, when the
# cut came after the last byte was read, as the whole file's run. Never a
# signal. The cut is made once the run holds 8 MiB of inflated data, so it
# falls while the file is being inflated.
# Usage: shrinking_bgzf_fasta.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
command -v bgzip > /dev/null || { echo "skipped: bgzip is not installed"; exit 77; }

# 60 MB of random sequence in 60-byte lines, 10 records.
head -c 60000000 /dev/urandom | tr '\000-\377' "$(printf 'ACGT%.0s' {1..64})" | fold -w 60 |
  awk 'NR % 100000 == 1 { print ">chr" ++n } 1' > orig.fa
bgzip -l 1 -@ 4 -c orig.fa > orig.fa.gz
printf 'r%d\tchr%d\t+\t.\t10_70\n' 1 1 2 5 3 10 > coords.tsv
printf 'chr%d\t5\t.\tA\tC\t.\tLOWQUAL\n' 1 4 10 > calls.vcf
"$bindir/fragpull" orig.fa coords.tsv > fragpull.ref || bad "fragpull reference run"
"$bindir/dimcase" calls.vcf orig.fa > dimcase.ref || bad "dimcase reference run"

# anon PID: the process's anonymous resident memory in KiB, or nothing
# once it has ended.
anon() {
  local k v _
  { while read -r k v _; do
      [ "$k" = RssAnon: ] && { echo "$v"; return; }
    done < "/proc/$1/status"; } 2> /dev/null
}

for tool in fragpull dimcase; do
  cut=0
  for threads in 1 2 4 8; do
    for run in 1 2 3; do
      what="$tool -@ $threads, run $run"
      cp orig.fa.gz g.fa.gz
      if [ $tool = fragpull ]; then
        "$bindir/fragpull" -@ $threads g.fa.gz coords.tsv > out 2> err &
      else
        "$bindir/dimcase" -@ $threads calls.vcf g.fa.gz > out 2> err &
      fi
      pid=$!
      while kib=$(anon $pid) && [ -n "$kib" ] && [ "$kib" -lt 8192 ]; do :; done
      truncate -s 20000000 g.fa.gz
      wait $pid
      rc=$?
      if [ $rc -eq 0 ]; then
        cmp -s out $tool.ref && ok || bad "$what: status 0, output differs from the whole file's"
        continue
      fi
      cut=$((cut + 1))
      [ $rc -eq 1 ] && ok || bad "$what: status $rc, want 1 (or 0)"
      [ "$(tail -n 1 out)" = "Error happened in reading g.fa.gz" ] && ok ||
        bad "$what: last line '$(tail -n 1 out | head -c 100)'"
      grep -q "^$tool: g.fa.gz: " err && ok || bad "$what: stderr '$(head -c 300 err)'"
      head -n -1 out > body
      cmp -s body <(head -c "$(wc -c < body)" $tool.ref) && ok ||
        bad "$what: what was written before the failure is not the whole file's"
    done
  done
  # The cut must have fallen inside the reading at least once.
  [ $cut -gt 0 ] && ok || bad "$tool: no run was cut while it read"
done

echo "shrinking BGZF FASTA: $pass passed, $fail failed"
[ $fail -eq 0 ]
