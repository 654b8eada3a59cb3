#!/usr/bin/env bash
# Memory on one long line: fragpull at -@ 1 and 4 on a 32 MB coordinate
# line of 8 million regions and on a 32 MB record name, and varpin on a
# 32 MB CIGAR of 16 million operations with variants all along it. Each
# run gives the whole result, and its peak RSS stays within 2 x the line +
# 64 MiB per thread above a run on a tiny input, however many regions or
# operations the line holds. The peak is not checked in a sanitizer build.
# Usage: long_line_memory.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
[ -x /usr/bin/time ] || { echo "skipped: /usr/bin/time is not installed"; exit 77; }

N=8000000
printf '>chr1\nACGTACGTAC\nGTAC\n' > g.fa
printf 'r1\tchr1\t+\t.\t2_3\n' > tiny.tsv
{ printf 'r1\tchr1\t+\t.\t'; yes '1_4|9_12|' | head -n $((N / 2 - 1)) | tr -d '\n'; printf '1_4|9_12\n'; } > regions.tsv
{ printf '>r1\n'; yes ACGTACGT | head -n $((N / 2)) | tr -d '\n'; printf '\n'; } > regions.want
{ head -c $((4 * N)) /dev/zero | tr '\0' N; printf '\tchr1\t+\t.\t11_14\n'; } > name.tsv
{ printf '>'; head -c $((4 * N)) /dev/zero | tr '\0' N; printf '\nGTAC\n'; } > name.want

rss_baseline "$bindir/fragpull" g.fa tiny.tsv

for shape in regions name; do
  line=$(($(wc -c < $shape.tsv) / 1024))
  for threads in 1 4; do
    what="$shape, -@ $threads"
    peak "$bindir/fragpull" -@ $threads g.fa $shape.tsv
    [ "$(cat status)" = 0 ] && ok || bad "$what: status $(cat status), stderr '$(head -c 300 err)'"
    cmp -s out $shape.want && ok || bad "$what: output differs"
    if [ $checked = 1 ]; then
      [ "$kib" -le $((base + 2 * line + threads * 65536)) ] && ok ||
        bad "$what: peak RSS $((kib / 1024)) MiB, over $((base / 1024)) + 2 × $((line / 1024)) + $threads × 64 MiB"
    fi
  done
done

# varpin: read r1 at 100 (0-based 99), CIGAR 1M x 2N; the variants at
# every 4,000th footprint position, the last one at the end of the read.
printf 'r1\tchr1\t100\t10M\n' > tiny.tsv
{ printf 'r1\tchr1\t100\t'; yes 1M | head -n $((2 * N)) | tr -d '\n'; printf '\n'; } > cigar.tsv
awk -v n=$((2 * N)) 'BEGIN { for (p = 4000; p <= n; p += 4000) printf "r1\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", p }' > calls.vcf
awk -v n=$((2 * N)) 'BEGIN { for (p = 4000; p <= n; p += 4000) printf "chr1_%d\tA,G\n", 99 + p }' > cigar.want
rss_baseline "$bindir/varpin" -o tiny.out tiny.tsv calls.vcf
line=$(($(wc -c < cigar.tsv) / 1024))
for threads in 1 4; do
  what="varpin, -@ $threads"
  peak "$bindir/varpin" -@ $threads -o cigar.out cigar.tsv calls.vcf
  [ "$(cat status)" = 0 ] && ok || bad "$what: status $(cat status), stderr '$(head -c 300 err)'"
  cmp -s cigar.out cigar.want && ok || bad "$what: table differs"
  if [ $checked = 1 ]; then
    [ "$kib" -le $((base + 2 * line + threads * 65536)) ] && ok ||
      bad "$what: peak RSS $((kib / 1024)) MiB, over $((base / 1024)) + 2 × $((line / 1024)) + $threads × 64 MiB"
  fi
done

echo "long line memory: $pass passed, $fail failed"
[ $fail -eq 0 ]
