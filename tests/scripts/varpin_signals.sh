#!/usr/bin/env bash
# varpin ended by a signal part-way: those it catches (hangup, interrupt,
# termination) and those it does not (quit, alarm, the CPU limit, the two
# user signals). It dies of the signal, an existing "chr_index_SNP.txt" is
# as it was, and no other file is left. SIGPIPE is ignored: the run
# completes. (SIGKILL at random moments: varpin_kill.sh.)
# Usage: varpin_signals.sh BINDIR
set -u
bin=$(cd "$1" && pwd)/varpin
[ -x "$bin" ] || { echo "varpin not built"; exit 77; }
env --default-signal=INT true 2> /dev/null || { echo "skipped: env has no --default-signal"; exit 77; }
. "$(dirname "$0")/lib.bash"
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\tchr1\t%d\t50M\n", i, i * 7 }' > align.tsv
awk 'BEGIN { for (i = 1; i <= 4000000; i++) printf "r%d\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i % 20000 + 1, i % 40 + 1 }' > big.vcf

mkdir ref && (cd ref && "$bin" ../align.tsv ../big.vcf > /dev/null 2>&1) || bad "reference run"

ulimit -c 0  # no core file from SIGQUIT or SIGXCPU
for sig in HUP INT TERM QUIT ALRM XCPU USR1 USR2 PIPE; do
  want=$(($(kill -l "$sig") + 128)); [ $sig = PIPE ] && want=0
  printf 'previous result\n' > chr_index_SNP.txt
  # (A signal must not reach the forked shell before it runs varpin: that
  # shell would run this script's exit trap.)
  rm -f out
  # A background job starts with SIGINT and SIGQUIT ignored; give them the
  # default back.
  env --default-signal=INT,QUIT "$bin" align.tsv big.vcf > out 2>&1 &
  pid=$!
  # Once the table is loaded, the run is reading the variants.
  for _ in $(seq 100); do [ -s out ] && break; sleep 0.01; done
  kill -"$sig" $pid
  wait $pid 2> /dev/null
  rc=$?
  if [ $rc -eq 0 ] && [ $want -ne 0 ]; then
    echo "note: SIG$sig came after the run had ended; not exercised"
    continue
  fi
  [ $rc -eq $want ] && ok || bad "SIG$sig: status $rc, want $want"
  if [ $want -eq 0 ]; then
    cmp -s ref/chr_index_SNP.txt chr_index_SNP.txt && ok || bad "SIG$sig: result not complete"
  else
    [ "$(cat chr_index_SNP.txt)" = "previous result" ] && ok || bad "SIG$sig: result changed"
  fi
  [ "$(ls -A | grep -v -x -e align.tsv -e big.vcf -e ref -e out)" = chr_index_SNP.txt ] && ok ||
    bad "SIG$sig: left $(ls -A | tr '\n' ' ')"
  rm -f chr_index_SNP.txt.*
done

echo "varpin signals: $pass passed, $fail failed"
[ $fail -eq 0 ]
