#!/usr/bin/env bash
# Every tool under a memory limit (ulimit -v) that its input outgrows, as a
# regular file (the table sized up front) and through a pipe (the table
# grows until it cannot): "<tool>: out of memory" on standard error and
# status 1, never an abort; varpin leaves an existing "chr_index_SNP.txt"
# as it was and no temporary file. And a size hint that cannot be reserved
# is no failure. Skips where the programs cannot run
# under a memory limit at all (sanitizer builds reserve terabytes).
# Usage: memory_limit.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
limit=100000   # KiB of address space

printf 'r1\tchr1\t100\t10M\n' > small.tsv
printf 'r1\t3\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n' > small.vcf
printf '>chr1\nACGT\n' > small.fa
printf 'r1\tchr1\t+\t.\t1_2\n' > coords.tsv
printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\n' > low.vcf
for run in "varpin small.tsv small.vcf" "fragpull small.fa coords.tsv" "dimcase low.vcf small.fa"; do
  (ulimit -v $limit; "$bindir"/$run > /dev/null 2>&1) 2> /dev/null ||
    { echo "skipped: the programs do not run under ulimit -v $limit (a sanitizer build?)"; exit 77; }
done

# 300 MB of sequence; 4 million reads.
{ printf '>chr1\n'; yes ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT | head -n 5000000; } > big.fa
awk 'BEGIN { for (i = 0; i < 4000000; i++) printf "read%d\tchr1\t%d\t50M\n", i, i }' > big.tsv

check() {  # NAME TOOL RC
  [ "$3" -eq 1 ] && ok || bad "$1: status $3, want 1"
  grep -qx "$2: out of memory" err && ok || bad "$1: stderr '$(head -c 300 err)'"
}
for how in file pipe; do
  if [ $how = file ]; then fa=big.fa tsv=$work/big.tsv; else fa=/dev/stdin tsv=/dev/stdin; fi
  (ulimit -v $limit; exec "$bindir/fragpull" $fa coords.tsv < big.fa > /dev/null 2> err); check "fragpull, $how" fragpull $?
  (ulimit -v $limit; exec "$bindir/dimcase" low.vcf $fa < big.fa > /dev/null 2> err); check "dimcase, $how" dimcase $?
  rm -rf c && mkdir c && printf 'previous result\n' > c/chr_index_SNP.txt
  (cd c && ulimit -v $limit && exec "$bindir/varpin" "$tsv" ../small.vcf < ../big.tsv > /dev/null 2> ../err)
  check "varpin, $how" varpin $?
  [ "$(cat c/chr_index_SNP.txt)" = "previous result" ] && ok || bad "varpin, $how: result file changed"
  ls c/chr_index_SNP.txt.* > /dev/null 2>&1 && bad "varpin, $how: temporary file left" || ok
done

# A tiny gzip file whose trailer claims 4 GiB: the size hint is only a
# hint, so the run fails on the bad trailer, not for want of memory.
printf '>chr1\nACGT\n' | gzip -c | head -c -4 > bogus.fa.gz
printf '\360\377\377\377' >> bogus.fa.gz
printf 'r1\tchr1\t100\t10M\n' | gzip -c | head -c -4 > bogus.tsv.gz
printf '\360\377\377\377' >> bogus.tsv.gz
for run in "fragpull bogus.fa.gz coords.tsv" "dimcase low.vcf bogus.fa.gz" "varpin bogus.tsv.gz small.vcf"; do
  set -- $run
  (ulimit -v $limit; exec "$bindir/$1" "$2" "$3" > out 2> err)
  rc=$?
  gz=$2; [ "$1" = dimcase ] && gz=$3
  [ $rc -eq 1 ] && ok || bad "$1, bogus gzip length: status $rc"
  [ "$(cat out)" = "Error happened in reading $gz" ] && ok || bad "$1, bogus gzip length: stdout '$(cat out)'"
  grep -q "^$1: $gz: .*length" err && ok || bad "$1, bogus gzip length: stderr '$(cat err)'"
done
rm -f chr_index_SNP.txt

echo "memory limit: $pass passed, $fail failed"
[ $fail -eq 0 ]
