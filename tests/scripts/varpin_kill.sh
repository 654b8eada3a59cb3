#!/usr/bin/env bash
# varpin killed (SIGKILL, which nothing can catch) at random moments, 120
# times: the working directory then holds the previous result or the whole
# new one as "chr_index_SNP.txt", and nothing else.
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
# The shortest of three whole runs, in milliseconds: the span of the delays.
span=250
for _ in 1 2 3; do
  start=$(date +%s%N)
  (cd ref && "$bin" ../align.tsv ../calls.vcf > /dev/null 2>&1) || bad "reference run"
  ms=$((($(date +%s%N) - start) / 1000000))
  [ $ms -ge $span ] || span=$ms
done
[ $span -ge 5 ] || span=5

# Every second run starts with no result in the directory: then nothing
# may be left but the whole new result. The others start from a previous
# result, which an unnamed file can only replace in two steps (linked in
# beside it, then renamed over it): a kill between the two leaves the
# whole new table under its temporary name, which is counted and allowed
# twice at most; anything partial fails.
previous=0 whole=0 between=0
for i in $(seq "$runs"); do
  rm -f c/*
  [ $((i % 2)) = 0 ] && printf 'previous result\n' > c/chr_index_SNP.txt
  (cd c && exec "$bin" ../align.tsv ../calls.vcf > /dev/null 2>&1) &
  pid=$!
  ms=$((RANDOM % (span * 11 / 10 + 1)))
  sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"
  kill -KILL $pid 2> /dev/null
  wait $pid 2> /dev/null
  for f in c/chr_index_SNP.txt.*; do
    [ -e "$f" ] || continue
    if [ $((i % 2)) = 0 ] && cmp -s ref/chr_index_SNP.txt "$f"; then
      between=$((between + 1))
    else
      bad "run $i: left $f ($(wc -c < "$f") bytes)"
    fi
    rm -f "$f"
  done
  left=$(ls -A c)
  if [ -z "$left" ] && [ $((i % 2)) = 1 ]; then
    previous=$((previous + 1))
    ok
  elif [ "$left" != chr_index_SNP.txt ]; then
    bad "run $i: files left: $(echo $left)"
  elif [ "$(cat c/chr_index_SNP.txt)" = "previous result" ]; then
    previous=$((previous + 1))
    ok
  elif cmp -s ref/chr_index_SNP.txt c/chr_index_SNP.txt; then
    whole=$((whole + 1))
    ok
  else
    bad "run $i: a result that is neither the previous nor the whole new one"
  fi
done
echo "$runs kills over ${span} ms runs: $previous mid-run (previous state kept), $whole after the run had ended, $between between link and rename"
[ $previous -gt 0 ] || bad "no kill landed during a run"
[ $between -le 2 ] || bad "$between kills left the new table under its temporary name"

echo "varpin kill: $pass passed, $fail failed"
[ $fail -eq 0 ]
