#!/usr/bin/env bash
# A VCF of a million lines that all fail the filters, in every way each
# tool filters: varpin and dimcase read all of it, keep nothing, warn about
# nothing and end with status 0.
# Usage: filtered_vcf.sh BINDIR
source "$(dirname "$0")/common.bash"
n=1000000

# varpin: a "#" anywhere, fewer than 2 fields, LOWQUAL, AC=2 (also inside
# AC=20), neither kept kind, a line shorter than 2 bytes.
awk -v n=$n 'BEGIN {
  for (i = 0; i < n; i++) {
    r = "r" (i % 1000); k = i % 7
    if (k == 0) printf "#%s\t5\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", r
    else if (k == 1) printf "%s\t5\t.\tA\tG\t.\tPASS\tAC=1;AN=2;NOTE=#%d\n", r, i
    else if (k == 2) printf "%sAC=1;AN=2\n", r
    else if (k == 3) printf "%s\t5\t.\tA\tG\t.\tLOWQUAL\tAC=1;AN=2\n", r
    else if (k == 4) printf "%s\t5\t.\tA\tG\t.\tPASS\tAC=1;AN=2;MAC=20\n", r
    else if (k == 5) printf "%s\t5\t.\tA\tG\t.\tPASS\tAC=1;DP=9;AN=2;AC=1;1\n", r
    else printf "x\n"
  } }' > calls.vcf
awk 'BEGIN { for (i = 0; i < 1000; i++) printf "r%d\tchr1\t%d\t50M\n", i, i * 10 + 1 }' > align.tsv
timed "varpin, $n filtered VCF lines" "$bindir/varpin" align.tsv calls.vcf > out 2> err
[ $rc -eq 0 ] && ok || bad "varpin: status $rc: $(head -c 300 err)"
[ "$(cat out)" = "$(printf 'SAM_deal_2 读取结束 1000\nVCF 读取结束')" ] && ok || bad "varpin: stdout '$(cat out)'"
[ -f chr_index_SNP.txt ] && [ ! -s chr_index_SNP.txt ] && ok || bad "varpin: chr_index_SNP.txt not empty"
[ -s err ] && bad "varpin: stderr '$(head -c 300 err)'" || ok

# dimcase: a "#" anywhere, fewer than 2 fields, no LOWQUAL (also a broken
# LOWQUAL), an empty line.
awk -v n=$n 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i % 5
    if (k == 0) printf "#chr1\t%d\t.\tA\tC\t.\tLOWQUAL\n", i % 40 + 1
    else if (k == 1) printf "chr1\t%d\t.\tA\tC\t.\tLOWQUAL;X=#\n", i % 40 + 1
    else if (k == 2) printf "chr1 %d LOWQUAL\n", i % 40 + 1
    else if (k == 3) printf "chr1\t%d\t.\tA\tC\t.\tLOWQUA\tL\n", i % 40 + 1
    else printf "\n"
  } }' > low.vcf
printf '>chr1\nACGTACGTACGTACGTACGT\nACGTACGTACGTACGTACGT\n' > in.fa
timed "dimcase, $n filtered VCF lines" "$bindir/dimcase" low.vcf in.fa > out 2> err
[ $rc -eq 0 ] && ok || bad "dimcase: status $rc: $(head -c 300 err)"
[ "$(cat out)" = "$(printf '>chr1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT')" ] && ok || bad "dimcase: stdout '$(cat out)'"
[ -s err ] && bad "dimcase: stderr '$(head -c 300 err)'" || ok

summary "a million filtered VCF lines"
