#!/usr/bin/env bash
# One 1.1 GB coordinate line of 250 million regions, through fragpull at
# -@ 1 and 4, and one 1 GB CIGAR of 500 million operations with 40,000
# variants along it, through varpin at -@ 1 and 4: the whole result, and a
# peak RSS within 2 x the line + 64 MiB per thread.
# Usage: long_line_memory.sh BINDIR
source "$(dirname "$0")/common.bash"
[ -x /usr/bin/time ] || { echo "skipped: needs /usr/bin/time (apt-get install time)"; exit 77; }
mem=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
[ "$mem" -gt 4000000 ] || { echo "skipped: needs 4 GiB of free memory"; exit 77; }

N=250000000
printf '>chr1\nACGTACGTAC\nGTAC\n' > g.fa
{ printf 'r1\tchr1\t+\t.\t'; yes '1_4|9_12|' | head -n $((N / 2 - 1)) | tr -d '\n'; printf '1_4|9_12\n'; } > line.tsv
want=$( { printf '>r1\n'; yes ACGTACGT | head -n $((N / 2)) | tr -d '\n'; printf '\n'; } | md5sum)
line=$(($(wc -c < line.tsv) / 1024))
for threads in 1 4; do
  timed "-@ $threads, $((line / 1024)) MiB line" "$bindir/fragpull" -@ $threads g.fa line.tsv > out 2> err
  [ $rc -eq 0 ] && ok || bad "-@ $threads: status $rc: $(head -c 300 err)"
  [ "$(md5sum < out)" = "$want" ] && ok || bad "-@ $threads: output differs"
  peak=$(tail -n 1 "$work/.mem")
  [ "$peak" -le $((2 * line + threads * 65536)) ] && ok ||
    bad "-@ $threads: peak RSS $((peak / 1024)) MiB over 2 × $((line / 1024)) + $threads × 64 MiB"
  rm -f out
done

rm -f line.tsv

# varpin: read r1 at 100 (0-based 99), CIGAR 1M x N; a variant at every
# 12,500th footprint position, the last at the end of the read.
N=500000000
{ printf 'r1\tchr1\t100\t'; yes 1M | head -n $N | tr -d '\n'; printf '\n'; } > cigar.tsv
awk -v n=$N 'BEGIN { for (p = 12500; p <= n; p += 12500) printf "r1\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", p }' > calls.vcf
want=$(awk -v n=$N 'BEGIN { for (p = 12500; p <= n; p += 12500) printf "chr1_%d\tA,G\n", 99 + p }' | md5sum)
line=$(($(wc -c < cigar.tsv) / 1024))
for threads in 1 4; do
  timed "varpin -@ $threads, $((line / 1024)) MiB CIGAR line" "$bindir/varpin" -@ $threads -o sites.txt cigar.tsv calls.vcf > out 2> err
  [ $rc -eq 0 ] && ok || bad "varpin -@ $threads: status $rc: $(head -c 300 err)"
  [ "$(md5sum < sites.txt)" = "$want" ] && ok || bad "varpin -@ $threads: table differs"
  peak=$(tail -n 1 "$work/.mem")
  [ "$peak" -le $((2 * line + threads * 65536)) ] && ok ||
    bad "varpin -@ $threads: peak RSS $((peak / 1024)) MiB over 2 × $((line / 1024)) + $threads × 64 MiB"
  rm -f sites.txt
done

summary "long line memory"
