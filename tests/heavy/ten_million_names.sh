#!/usr/bin/env bash
# varpin's peak memory on an alignment table of 10 million short read names
# (a 285 MB file): at most twice the table file, as on the benchmark data.
# Every read counted, every variant placed.
# Usage: ten_million_names.sh BINDIR
source "$(dirname "$0")/common.bash"
[ -x /usr/bin/time ] || { echo "skip: /usr/bin/time (GNU time) is missing"; exit 77; }
n=10000000
# Read i: name r%07d, chromosome chr(i % 22 + 1), a random start, one M of
# 50 to 150 bases; a variant on every tenth read, inside its footprint.
awk -v n=$n 'BEGIN { srand(3); for (i = 0; i < n; i++)
  printf "r%07d\tchr%d\t%d\t%dM\n", i, i % 22 + 1, int(rand() * 200000000) + 1, 50 + i % 101 }' > align.tsv
awk -v n=$n 'BEGIN { for (i = 0; i < n; i += 10)
  printf "r%07d\t%d\t.\tA\tC\t50\tPASS\tAC=1;AN=2\n", i, 1 + i % 40 }' > calls.vcf
table=$(stat -c %s align.tsv)
timed "varpin, $n reads" "$bindir/varpin" align.tsv calls.vcf > out 2> err
[ $rc -eq 0 ] && ok || bad "varpin: status $rc: $(head -c 300 err)"
[ "$(cat out)" = "$(printf 'SAM_deal_2 读取结束 %d\nVCF 读取结束' $n)" ] && ok || bad "varpin: stdout '$(cat out)'"
sites=$(wc -l < chr_index_SNP.txt)
[ "$sites" -gt 0 ] && ! grep -q '_0	' chr_index_SNP.txt && ok || bad "varpin: $sites sites, or a variant not placed"
peak=$(($(tail -n 1 "$work/.mem") * 1024))
echo "peak $((peak >> 20)) MiB for a table of $((table >> 20)) MiB: $(awk -v p=$peak -v t=$table 'BEGIN { printf "%.2f", p / t }') x"
[ $peak -le $((2 * table)) ] && ok || bad "varpin: peak memory $peak bytes, more than twice the table ($table bytes)"

summary "ten million names"
