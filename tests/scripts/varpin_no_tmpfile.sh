#!/usr/bin/env bash
# varpin where the file system lacks O_TMPFILE (open() made to fail with
# EOPNOTSUPP by a preloaded library): the table goes to a named temporary
# file beside the result, the complete run gives the same result and
# leaves nothing else, and SIGTERM part-way removes the temporary file and
# leaves the previous result. (SIGKILL leaves it: what O_TMPFILE prevents.)
# Usage: varpin_no_tmpfile.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
bin=$bindir/varpin
lib=$bindir/../tests/support/libno_tmpfile.so
[ -x "$bin" ] || { echo "varpin not built"; exit 77; }
[ -f "$lib" ] || { echo "skipped: $lib not built"; exit 77; }
. "$(dirname "$0")/lib.bash"
# A sanitizer runtime wants to come first; here the preloaded library does.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\tchr1\t%d\t50M\n", i, i * 7 }' > align.tsv
awk 'BEGIN { for (i = 1; i <= 2000000; i++) printf "r%d\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i % 20000 + 1, i % 40 + 1 }' > big.vcf
mkdir ref c
(cd ref && "$bin" ../align.tsv ../big.vcf > /dev/null 2>&1) || bad "reference run"

# A complete run.
printf 'previous result\n' > c/chr_index_SNP.txt
(cd c && LD_PRELOAD=$lib "$bin" ../align.tsv ../big.vcf > ../out 2> ../err)
rc=$?
[ $rc -eq 0 ] && ok || bad "complete run: status $rc, stderr '$(head -c 300 err)'"
cmp -s ref/chr_index_SNP.txt c/chr_index_SNP.txt && ok || bad "complete run: result differs"
[ "$(ls -A c)" = chr_index_SNP.txt ] && ok || bad "complete run: left $(ls -A c | tr '\n' ' ')"

# SIGTERM once the named temporary file is there (none is left over, so
# the signal cannot reach the shell before it runs varpin).
rm -f c/chr_index_SNP.txt.*
printf 'previous result\n' > c/chr_index_SNP.txt
(cd c && LD_PRELOAD=$lib exec "$bin" ../align.tsv ../big.vcf > /dev/null 2>&1) &
pid=$!
seen=no
for _ in $(seq 200); do
  if ls c/chr_index_SNP.txt.?????? > /dev/null 2>&1; then seen=yes; break; fi
  sleep 0.005
done
[ $seen = yes ] && ok || bad "no named temporary file while running"
kill -TERM $pid
wait $pid
rc=$?
if [ $rc -eq 0 ]; then
  echo "note: SIGTERM came after the run had ended; not exercised"
else
  [ $rc -eq 143 ] && ok || bad "SIGTERM: status $rc, want 143"
  [ "$(cat c/chr_index_SNP.txt)" = "previous result" ] && ok || bad "SIGTERM: result changed"
  [ "$(ls -A c)" = chr_index_SNP.txt ] && ok || bad "SIGTERM: left $(ls -A c | tr '\n' ' ')"
fi

echo "varpin without O_TMPFILE: $pass passed, $fail failed"
[ $fail -eq 0 ]
