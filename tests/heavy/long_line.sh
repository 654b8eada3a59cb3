#!/usr/bin/env bash
# A single line of 200 MB in every input of every tool, carried whole:
# varpin: a CIGAR of 100 million operations and an ALT allele of 200 MB;
# fragpull: a sequence line and a record name of 200 MB each;
# dimcase: a VCF line and a sequence line of 200 MB each.
# Usage: long_line.sh BINDIR
source "$(dirname "$0")/common.bash"
N=200000000

# varpin: footprint position N/2 - 1 of a read at 100 with CIGAR 1M x N/2.
{ printf 'r1\tchr1\t100\t'; yes 1M | head -n $((N / 2)) | tr -d '\n'; printf '\n'; } > align.tsv
{ printf 'r1\t%d\t.\tA\t' $((N / 2 - 1)); many G $N; printf '\t.\tPASS\tAC=1;AN=2\n'; } > calls.vcf
{ printf 'chr1_%d\tA,' $((99 + N / 2 - 1)); many G $N; printf '\n'; } > want.txt
timed "varpin, $(($(wc -c < align.tsv) / 1000000)) MB and $(($(wc -c < calls.vcf) / 1000000)) MB lines" \
  "$bindir/varpin" align.tsv calls.vcf > out 2> err
[ $rc -eq 0 ] && ok || bad "varpin: status $rc: $(head -c 300 err)"
[ "$(cat out)" = "$(printf 'SAM_deal_2 读取结束 1\nVCF 读取结束')" ] && ok || bad "varpin: stdout '$(head -c 200 out)'"
cmp -s want.txt chr_index_SNP.txt && ok || bad "varpin: chr_index_SNP.txt differs"
rm -f align.tsv calls.vcf want.txt chr_index_SNP.txt

# The sequence: ACGTTGCA repeated, N bytes on one line.
yes ACGTTGCA | tr -d '\n' | head -c $N > seq
{ printf '>chr1\n'; cat seq; printf '\n'; } > in.fa

# fragpull: a record name of N bytes; the last 10 bytes, then all of it.
{ many N $N; printf '\tchr1\t+\t.\t%d_%d|1_%d\n' $((N - 9)) $N $N; } > coords.tsv
timed "fragpull, $((N / 1000000)) MB sequence line and coordinate line" \
  "$bindir/fragpull" in.fa coords.tsv > out 2> err
[ $rc -eq 0 ] && ok || bad "fragpull: status $rc: $(head -c 300 err)"
{ printf '>'; many N $N; printf '\n'; tail -c 10 seq; cat seq; printf '\n'; } > want
cmp -s want out && ok || bad "fragpull: output differs"
rm -f coords.tsv want out

# dimcase: the first and the last base marked, one of the sites on a VCF
# line of N bytes.
{ printf 'chr1\t%d\t.\t' $N; many Q $N; printf '\tLOWQUAL\nchr1\t1\t.\tA\tC\t.\tLOWQUAL\n'; } > low.vcf
timed "dimcase, $((N / 1000000)) MB VCF line and sequence line" \
  "$bindir/dimcase" low.vcf in.fa > out 2> err
[ $rc -eq 0 ] && ok || bad "dimcase: status $rc: $(head -c 300 err)"
{ printf '>chr1\na'; tail -c +2 seq | head -c $((N - 2)); printf 'a\n'; } > want
cmp -s want out && ok || bad "dimcase: output differs"

summary "200 MB lines"
