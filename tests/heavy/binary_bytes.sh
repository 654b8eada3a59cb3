#!/usr/bin/env bash
# Binary garbage passes through byte for byte wherever a tool passes bytes
# through: NUL bytes, invalid UTF-8 and every other byte but the few that
# the formats give a meaning (tab, line feed, carriage return, "#", ",",
# "=", ">", "_", "|"), in read and chromosome names, alleles, FASTA names,
# record names and sequences; then 20 MB of random such bytes as one
# sequence through fragpull and dimcase.
# Usage: binary_bytes.sh BINDIR
source "$(dirname "$0")/common.bash"

# g: the 247 bytes in byte order (no "LOWQUAL", "AC=" or "#" can arise).
LC_ALL=C awk 'BEGIN { for (i = 0; i < 256; i++) printf "%c", i }' |
  LC_ALL=C tr -d '\t\n\r#,=>_|' > g
[ "$(wc -c < g)" -eq 247 ] || { echo "could not make the byte set ($(wc -c < g) bytes)"; exit 1; }
[ "$(head -c 1 g | od -An -tx1 | tr -d ' ')" = 00 ] || { echo "no NUL byte in the set"; exit 1; }
q=$(LC_ALL=C grep -abo Q g | head -n 1 | cut -d: -f1)   # 0-based offset of "Q"
tab() { printf '\t'; }

# varpin: read name, chromosome and REF all g.
{ cat g; tab; cat g; printf '\t100\t10M\n'; } > align.tsv
{ cat g; printf '\t3\t.\t'; cat g; printf '\tA\t.\tPASS\tAC=1;AN=2\n'; } > calls.vcf
{ cat g; printf '_102\t'; cat g; printf ',A\n'; } > want
timed "varpin" "$bindir/varpin" align.tsv calls.vcf > out 2> err
[ $rc -eq 0 ] && ok || bad "varpin: status $rc: $(head -c 300 err)"
cmp -s want chr_index_SNP.txt && ok || bad "varpin: chr_index_SNP.txt differs"
[ "$(cat out)" = "$(printf 'SAM_deal_2 读取结束 1\nVCF 读取结束')" ] && ok || bad "varpin: stdout"

# fragpull: sequence name, record name and two sequence lines all g.
{ printf '>'; cat g; printf '\n'; cat g; printf '\n'; cat g; printf '\n'; } > in.fa
{ cat g; tab; cat g; printf '\t+\t.\t1_494|%d_%d\n' $((q + 1)) $((q + 1)); } > coords.tsv
{ printf '>'; cat g; printf '\n'; cat g g; printf 'Q\n'; } > want
timed "fragpull" "$bindir/fragpull" in.fa coords.tsv > out 2> err
[ $rc -eq 0 ] && ok || bad "fragpull: status $rc: $(head -c 300 err)"
cmp -s want out && ok || bad "fragpull: output differs"

# dimcase: the "Q" of the second copy marked, all else as it was.
{ cat g; printf '\t%d\t.\tA\tC\t.\tLOWQUAL\n' $((247 + q + 1)); } > low.vcf
{ printf '>'; cat g; printf '\n'; cat g; head -c "$q" g; printf q; tail -c +$((q + 2)) g; printf '\n'; } > want
timed "dimcase" "$bindir/dimcase" low.vcf in.fa > out 2> err
[ $rc -eq 0 ] && ok || bad "dimcase: status $rc: $(head -c 300 err)"
cmp -s want out && ok || bad "dimcase: output differs"

# 20 MB of random bytes of the set in lines of 1000, cut whole and joined.
head -c 24000000 /dev/urandom | LC_ALL=C tr -d '\t\n\r#,=>_|' | head -c 20000000 > r
{ printf '>rnd\n'; fold -b -w 1000 r; printf '\n'; } > rnd.fa
printf 'all\trnd\t+\t.\t1_20000000\n' > all.tsv
{ printf '>all\n'; cat r; printf '\n'; } > want
timed "fragpull, 20 MB of random bytes" "$bindir/fragpull" rnd.fa all.tsv > out 2> err
[ $rc -eq 0 ] && ok || bad "fragpull random: status $rc: $(head -c 300 err)"
cmp -s want out && ok || bad "fragpull random: output differs"
: > none.vcf
{ printf '>rnd\n'; cat r; printf '\n'; } > want
timed "dimcase, 20 MB of random bytes" "$bindir/dimcase" none.vcf rnd.fa > out 2> err
[ $rc -eq 0 ] && ok || bad "dimcase random: status $rc: $(head -c 300 err)"
cmp -s want out && ok || bad "dimcase random: output differs"

summary "binary bytes"
