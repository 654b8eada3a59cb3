#!/usr/bin/env bash
# A 7 MB BGZF stream that inflates to 4 GiB of "#" lines (65,536 blocks of
# 64 KiB, as bgzip writes them), read as dimcase's VCF at -@ 1, 4 and 8, as
# a file and from a pipe: the whole-file output, and a peak RSS within
# 64 MiB per thread.
# Usage: bgzf_memory.sh BINDIR
source "$(dirname "$0")/common.bash"
[ -x /usr/bin/time ] || { echo "skipped: needs /usr/bin/time (apt-get install time)"; exit 77; }
command -v bgzip > /dev/null || { echo "skipped: needs bgzip"; exit 77; }

yes '#' | head -c 65536 | bgzip -c > one.gz
head -c -28 one.gz > block
for _ in $(seq 16); do cat block block > twice && mv twice block; done
{ cat block; tail -c 28 one.gz; } > hash.vcf.gz
rm block
printf '>c\nACGT\n' > t.fa
for threads in 1 4 8; do
  for how in file pipe; do
    if [ $how = file ]; then
      timed "-@ $threads, $how" "$bindir/dimcase" -@ $threads hash.vcf.gz t.fa > out 2> err
    else
      timed "-@ $threads, $how" "$bindir/dimcase" -@ $threads /dev/stdin t.fa < hash.vcf.gz > out 2> err
    fi
    [ $rc -eq 0 ] && ok || bad "-@ $threads, $how: status $rc: $(head -c 300 err)"
    cmp -s t.fa out && ok || bad "-@ $threads, $how: output differs"
    peak=$(tail -n 1 "$work/.mem")
    [ "$peak" -le $((threads * 65536)) ] && ok ||
      bad "-@ $threads, $how: peak RSS $((peak / 1024)) MiB over $threads × 64 MiB"
  done
done

summary "BGZF memory"
