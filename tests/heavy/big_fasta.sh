#!/usr/bin/env bash
# A FASTA sequence longer than 2^32 bytes (71.6 million lines of 60, then
# one marker line): fragpull cuts across the 2^32 boundary and out of the
# last line, and refuses a region one byte past the end; dimcase marks a
# base past 2^32 and the very last base, and warns about a site one past
# the end. Every offset must be 64-bit for this to come out right.
# Then both again on the file gzip-compressed: the same output, though the
# gzip trailer's length (mod 2^32) makes the size hint far too small.
# Needs about 10 GB of disk and 5 GiB of memory per tool.
# Usage: big_fasta.sh BINDIR
source "$(dirname "$0")/common.bash"
S=ACGTACGTTGCATGCAAACCGGTTACGTAGCTAGCTAGGATCCAAGCTTGAATTCCGGAT   # 60 bytes
M=NNNNNCCCCCGGGGGAAAAATTTTTNNNNNCCCCCGGGGGAAAAATTTTTNNNNNCCCCG   # the last line
L=71600000
T=$((L * 60 + 60))           # sequence bytes
G=4294967296                 # 2^32
[ ${#S} -eq 60 ] && [ ${#M} -eq 60 ] || { echo "bad test lines"; exit 1; }
[ $T -gt $G ] || { echo "sequence not longer than 2^32"; exit 1; }
avail=$(df -Pk . | awk 'NR == 2 { print $4 }')
[ "$avail" -gt 11000000 ] || { echo "skipped: needs 11 GB free in $work"; exit 77; }
mem=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
[ "$mem" -gt 6000000 ] || { echo "skipped: needs 6 GiB of free memory"; exit 77; }

timed "writing a FASTA file of $(( (T + L + 7) / 1000000 )) MB" \
  eval '{ printf ">chr1\n"; yes "$S" | head -n $L; printf "%s\n" "$M"; } > big.fa'
# The byte at 1-based position q of the sequence.
at() { if [ "$1" -gt $((L * 60)) ]; then echo "${M:$(($1 - L * 60 - 1)):1}"; else echo "${S:$((($1 - 1) % 60)):1}"; fi; }
cut() { local q s=""; for ((q = $1; q <= $2; q++)); do s+=$(at $q); done; echo "$s"; }

# fragpull: across 2^32, across the last two lines, the last line, one
# past the end (refused).
{
  printf 'across\tchr1\t+\t.\t%d_%d\n' $((G - 4)) $((G + 5))
  printf 'tail\tchr1\t+\t.\t%d_%d|%d_%d\n' $((T - 70)) $((T - 50)) $((T - 59)) $T
  printf 'past\tchr1\t+\t.\t%d_%d\n' $((T - 1)) $((T + 1))
} > coords.tsv
timed "fragpull on a $((T / 1000000)) MB sequence" "$bindir/fragpull" big.fa coords.tsv > out 2> err
[ $rc -eq 1 ] && ok || bad "fragpull: status $rc, want 1 (one line refused)"
printf '>across\n%s\n>tail\n%s%s\n' "$(cut $((G - 4)) $((G + 5)))" "$(cut $((T - 70)) $((T - 50)))" "$M" > want
cmp -s want out && ok || bad "fragpull: output '$(head -c 300 out)', want '$(cat want)'"
grep -q "^fragpull: coords.tsv:3: .*position $((T + 1)) is past the end of sequence \"chr1\"" err && ok ||
  bad "fragpull: stderr '$(head -c 300 err)'"
[ "$(wc -l < err)" -eq 1 ] && ok || bad "fragpull: $(wc -l < err) lines on stderr"
cp out fragpull.out
rm -f out want

# dimcase: a base just past 2^32, the last base, one site past the end.
printf 'chr1\t%d\t.\tA\tC\t.\tLOWQUAL\n' $((G + 1)) $T $((T + 1)) > low.vcf
timed "dimcase on a $((T / 1000000)) MB sequence" "$bindir/dimcase" low.vcf big.fa > out 2> err
[ $rc -eq 1 ] && ok || bad "dimcase: status $rc, want 1 (one site outside)"
[ "$(stat -c %s out)" -eq $((6 + T + 1)) ] && ok || bad "dimcase: $(stat -c %s out) bytes of output"
[ "$(head -c 6 out)" = ">chr1" ] && ok || bad "dimcase: header"
want=$(at $((G + 1)) | tr A-Z a-z)
[ "$(tail -c +$((6 + G + 1)) out | head -c 1)" = "$want" ] && ok || bad "dimcase: base $((G + 1)) not marked"
[ "$(tail -c 62 out)" = "${S:59}${M:0:59}$(echo "${M:59}" | tr A-Z a-z)" ] && ok ||
  bad "dimcase: last line '$(tail -c 62 out)'"
marked=$(tail -c +7 out | tr -cd 'a-z' | wc -c)
[ "$marked" -eq 2 ] && ok || bad "dimcase: $marked bases marked, want 2"
grep -q "^dimcase: low.vcf:3: POS $((T + 1)) is past the last base of \"chr1\" ($T bytes)" err && ok ||
  bad "dimcase: stderr '$(head -c 300 err)'"
mv out dimcase.out

# The same runs on the gzip file.
timed "gzip -1 of the FASTA file" eval 'gzip -1 -c big.fa > big.fa.gz'
timed "fragpull on it gzip-compressed" "$bindir/fragpull" big.fa.gz coords.tsv > out 2> err
[ $rc -eq 1 ] && ok || bad "fragpull, gzip: status $rc, want 1"
cmp -s fragpull.out out && ok || bad "fragpull, gzip: output differs from the plain file's"
timed "dimcase on it gzip-compressed" eval '"$bindir/dimcase" low.vcf big.fa.gz 2> err | cmp -s - dimcase.out'
[ $rc -eq 0 ] && ok || bad "dimcase, gzip: output differs from the plain file's"

summary "FASTA over 2^32 bytes"
