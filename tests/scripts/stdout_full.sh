#!/usr/bin/env bash
# fragpull and dimcase with standard output on a full device (/dev/full):
# a message on standard error and status 1, both for an output that fits
# in the output buffer (the failure shows at the final flush) and for one
# of several megabytes (it shows part-way). The same for the big output
# into a pipe closed early (the tools ignore SIGPIPE: EPIPE, not a death by
# the signal) and into a file under a
# size limit (SIGXFSZ ignored: EFBIG). varpin: varpin_output.sh.
# Usage: stdout_full.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
[ -w /dev/full ] || { echo "no /dev/full on this system"; exit 77; }
. "$(dirname "$0")/lib.bash"

# Small inputs, and large ones: 8 MB of sequence, cut and printed whole.
printf '>chr1\nACGTACGTAC\nGTACGTACGT\n' > small.fa
printf 'r1\tchr1\t+\t.\t2_12\n' > small.tsv
printf 'chr1\t3\t.\tA\tC\t.\tLOWQUAL\t.\n' > small.vcf
awk 'BEGIN { print ">chr1"; s = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
             for (i = 0; i < 140000; i++) print s }' > big.fa
awk 'BEGIN { for (i = 0; i < 20; i++) printf "r%d\tchr1\t+\t.\t1_8000000\n", i }' > big.tsv

for size in small big; do
  for run in "fragpull $size.fa $size.tsv" "dimcase small.vcf $size.fa"; do
    set -- $run
    tool=$1; shift
    "$bindir/$tool" "$@" > /dev/full 2> err
    rc=$?
    [ $rc -eq 1 ] && ok || bad "$tool $size: status $rc, want 1"
    if grep -q "^$tool: error writing standard output: No space left on device\$" err; then ok
    else bad "$tool $size: stderr '$(head -c 300 err)'"; fi
    [ "$(wc -l < err)" -eq 1 ] && ok || bad "$tool $size: $(wc -l < err) lines on stderr"
  done
done

for run in "fragpull big.fa big.tsv" "dimcase small.vcf big.fa"; do
  set -- $run
  tool=$1; shift
  bash -c '"$0" "$@" 2> err | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}' "$bindir/$tool" "$@"
  rc=$?
  [ $rc -eq 1 ] && ok || bad "$tool, closed pipe: status $rc, want 1"
  grep -qx "$tool: error writing standard output: Broken pipe" err && ok || bad "$tool, closed pipe: stderr '$(head -c 300 err)'"
  bash -c 'trap "" XFSZ; ulimit -f 1024; exec "$0" "$@" > out 2> err' "$bindir/$tool" "$@"
  rc=$?
  [ $rc -eq 1 ] && ok || bad "$tool, file size limit: status $rc, want 1"
  grep -qx "$tool: error writing standard output: File too large" err && ok || bad "$tool, file size limit: stderr '$(head -c 300 err)'"
done

echo "stdout on /dev/full: $pass passed, $fail failed"
[ $fail -eq 0 ]
