#!/usr/bin/env bash
# Memory per record on a FASTA file of 1 million tiny records of three
# ragged lines each (1 to 3 bases a line, 19 MB), through fragpull and
# dimcase, mapped and gzip-compressed (copied), at -@ 1 and 4: the same
# output for every way of reading (warnings included for the mapped file),
# and a peak RSS within 1.2 x the FASTA + 24 bytes per record + 64 MiB.
# The peak is not checked in a sanitizer build.
# Usage: ragged_records_memory.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
[ -x /usr/bin/time ] || { echo "skipped: /usr/bin/time is not installed"; exit 77; }

N=1000000
awk -v n=$N 'BEGIN { for (i = 1; i <= n; i++) { printf ">r%07d\n", i
  for (j = 0; j < 3; j++) print substr("ACGTACG", 1 + (i + j) % 4, 1 + (i + j) % 3) } }' > ragged.fa
gzip -1 -c ragged.fa > ragged.fa.gz
# Regions across the ragged lines (some hold no byte: warnings), and sites.
awk -v n=$N 'BEGIN { for (i = 1; i <= n; i += 7) printf "q%d\tr%07d\t+\t.\t1_%d|%d_%d\n", i, i, 1 + i % 5, 1 + i % 3, 2 + i % 4 }' > coords.tsv
awk -v n=$N 'BEGIN { for (i = 3; i <= n; i += 11) printf "r%07d\t%d\t.\tA\tC\t.\tLOWQUAL\n", i, 1 + i % 8 }' > low.vcf
printf '>chr1\nACGT\n' > tiny.fa
printf 'q\tchr1\t+\t.\t1_2\n' > tiny.tsv
bound=$(awk -v s="$(stat -c %s ragged.fa)" -v n=$N 'BEGIN { printf "%d", (1.2 * s + 24 * n + 64 * 2^20) / 1024 }')

rss_baseline "$bindir/fragpull" tiny.fa tiny.tsv

for tool in fragpull dimcase; do
  for fa in ragged.fa ragged.fa.gz; do
    for threads in 1 4; do
      what="$tool, $fa, -@ $threads"
      if [ $tool = fragpull ]; then
        peak "$bindir/fragpull" -@ $threads $fa coords.tsv
      else
        peak "$bindir/dimcase" -@ $threads low.vcf $fa
      fi
      if [ $fa = ragged.fa ] && [ $threads = 1 ]; then
        [ "$(cat status)" = 1 ] && ok || bad "$what: status $(cat status), want 1 (skipped lines)"
        grep -q "holds no byte\|past the" err && ok || bad "$what: no warning, stderr '$(head -c 300 err)'"
        cp out $tool.out && cp err $tool.err
      else
        cmp -s out $tool.out && ok || bad "$what: output differs from the mapped file at -@ 1"
        [ $fa = ragged.fa ] && cmp -s err $tool.err && ok ||
          [ $fa != ragged.fa ] || bad "$what: warnings differ from -@ 1"
      fi
      if [ $checked = 1 ]; then
        [ "$kib" -le "$bound" ] && ok ||
          bad "$what: peak RSS $((kib / 1024)) MiB over the bound $((bound / 1024)) MiB"
      fi
    done
  done
done

echo "ragged records memory: $pass passed, $fail failed"
[ $fail -eq 0 ]
