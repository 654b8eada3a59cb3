#!/usr/bin/env bash
# varpin killed (SIGKILL, which nothing can catch) at random moments, 120
# times: the working directory then holds "chr_index_SNP.txt" and nothing
# else, and it is the previous result or the whole new one, every time.
# The delays spread over one whole run (up to 0.25 s), so most kills land
# while the inputs are read or the table written; the counts are printed.
# Usage: varpin_kill.sh BINDIR [RUNS]
set -u
bin=$(cd "$1" && pwd)/varpin
[ -x "$bin" ] || { echo "varpin not built"; exit 77; }
runs=${2:-120}
. "$(dirname "$0")/lib.bash"

awk 'BEGIN { for (i = 1; i <= 50000; i++) printf "r%d\tchr%d\t%d\t30M5D30M\n", i, i % 7, i * 3 }' > align.tsv
awk 'BEGIN { for (i = 1; i <= 150000; i++) printf "r%d\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i % 50000 + 1, i % 60 + 1 }' > calls.vcf
mkdir ref c
start=$(date +%s%N)
(cd ref && "$bin" ../align.tsv ../calls.vcf > /dev/null 2>&1) || bad "reference run"
# One run's length in milliseconds, the span of the delays.
span=$((($(date +%s%N) - start) / 1000000))
[ $span -le 250 ] || span=250
[ $span -ge 5 ] || span=5

previous=0 whole=0
printf 'previous result\n' > c/chr_index_SNP.txt
for _ in $(seq "$runs"); do
  (cd c && exec "$bin" ../align.tsv ../calls.vcf > /dev/null 2>&1) &
  pid=$!
  ms=$((RANDOM % (span * 11 / 10 + 1)))
  sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"
  kill -KILL $pid 2> /dev/null
  wait $pid 2> /dev/null
  left=$(ls -A c)
  [ "$left" = chr_index_SNP.txt ] && ok || bad "files left: $(echo $left)"
  if [ "$(cat c/chr_index_SNP.txt)" = "previous result" ]; then
    previous=$((previous + 1))
    ok
  elif cmp -s ref/chr_index_SNP.txt c/chr_index_SNP.txt; then
    whole=$((whole + 1))
    ok
    printf 'previous result\n' > c/chr_index_SNP.txt
  else
    bad "a result that is neither the previous nor the whole new one"
    printf 'previous result\n' > c/chr_index_SNP.txt
  fi
  rm -f c/chr_index_SNP.txt.*
done
echo "$runs kills over ${span} ms runs: $previous mid-run (previous result kept), $whole after the run had ended"
[ $previous -gt 0 ] || bad "no kill landed during a run"

echo "varpin kill: $pass passed, $fail failed"
[ $fail -eq 0 ]
