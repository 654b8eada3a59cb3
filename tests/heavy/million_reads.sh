#!/usr/bin/env bash
# An alignment table of a million distinct reads on three chromosomes,
# each read's variant placed across a skipped region: every read counted,
# every site in the table, in chromosome then position order.
# Usage: million_reads.sh BINDIR
source "$(dirname "$0")/common.bash"
n=1000000
# Read i: chromosome chr(i % 3), start 10 i + 1, CIGAR 5S20M100N30M; its
# variant at footprint position 25 lies at 10 i + 125 on the chromosome.
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++)
  printf "read%07d\tchr%d\t%d\t5S20M100N30M\t60\n", i, i % 3, 10 * i + 1 }' > align.tsv
awk -v n=$n 'BEGIN { split("A C G T", b, " "); for (i = n - 1; i >= 0; i--)
  printf "read%07d\t25\t.\t%s\t%s\t50\tPASS\tAC=1;AN=2\n", i, b[i % 4 + 1], b[(i + 1) % 4 + 1] }' > calls.vcf
awk -v n=$n 'BEGIN { split("A C G T", b, " "); for (c = 0; c < 3; c++) for (i = c; i < n; i += 3)
  printf "chr%d_%d\t%s,%s\n", c, 10 * i + 125, b[i % 4 + 1], b[(i + 1) % 4 + 1] }' > want.txt
timed "varpin, $n reads and $n variants" "$bindir/varpin" align.tsv calls.vcf > out 2> err
[ $rc -eq 0 ] && ok || bad "varpin: status $rc: $(head -c 300 err)"
[ "$(cat out)" = "$(printf 'SAM_deal_2 读取结束 %d\nVCF 读取结束' $n)" ] && ok || bad "varpin: stdout '$(cat out)'"
cmp -s want.txt chr_index_SNP.txt && ok || bad "varpin: chr_index_SNP.txt differs: $(cmp want.txt chr_index_SNP.txt 2>&1)"

summary "a million reads"
