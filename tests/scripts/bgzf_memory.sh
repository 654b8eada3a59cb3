#!/usr/bin/env bash
# Memory on a BGZF stream that inflates far beyond its size: 1 GiB of "#"
# lines in 16,384 blocks of 64 KiB each, 1.8 MB compressed, read as dimcase's
# VCF at -@ 1, 4 and 8, as a file and from a pipe (the threaded inflating is
# the frame's, the same for every tool and input). Every run gives the
# one-thread output and status, and its peak RSS stays within
# 64 MiB per thread above a run on a tiny input, however many blocks one
# job of compressed bytes holds. The peak is not checked in a sanitizer
# build.
# Usage: bgzf_memory.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
command -v bgzip > /dev/null || { echo "skipped: bgzip is not installed"; exit 77; }
[ -x /usr/bin/time ] || { echo "skipped: /usr/bin/time is not installed"; exit 77; }

# One block of 64 KiB of "#\n" without bgzip's end-of-file block, 2^14
# times, then the end-of-file block.
yes '#' | head -c 65536 | bgzip -c > one.gz
head -c -28 one.gz > block
tail -c 28 one.gz > eof
for _ in $(seq 14); do cat block block > twice && mv twice block; done
cat block eof > hash.vcf.gz
rm block
printf '>c\nACGT\n' > t.fa
printf 'r1\t2\t.\tC\tG\t.\tPASS\tAC=1;AN=2\n' > t.vcf

rss_baseline "$bindir/dimcase" t.vcf t.fa

for threads in 1 4 8; do
  for how in file pipe; do
    what="-@ $threads, $how"
    if [ $how = file ]; then
      peak "$bindir/dimcase" -@ $threads hash.vcf.gz t.fa
    else
      peak "$bindir/dimcase" -@ $threads /dev/stdin t.fa < hash.vcf.gz
    fi
    [ "$(cat status)" = 0 ] && ok || bad "$what: status $(cat status), stderr '$(head -c 300 err)'"
    [ "$(cat out)" = "$(cat t.fa)" ] && ok || bad "$what: output '$(head -c 300 out)'"
    if [ $checked = 1 ]; then
      [ "$kib" -le $((base + threads * 65536)) ] && ok ||
        bad "$what: peak RSS $((kib / 1024)) MiB, over $((base / 1024)) + $threads × 64 MiB"
    fi
  done
done

echo "BGZF memory: $pass passed, $fail failed"
[ $fail -eq 0 ]
