#!/usr/bin/env bash
# varpin's result file survives every failure: a write that fails part-way,
# a working directory where no file can be created, a killed run; and a
# standard output that cannot be written does not keep the result from
# being written.
# Usage: varpin_output.sh BINDIR
set -u
bin=$(cd "$1" && pwd)/varpin
[ -x "$bin" ] || { echo "varpin not built"; exit 77; }
. "$(dirname "$0")/lib.bash"

# A table large enough that its output exceeds a small file-size limit.
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\tchr1\t%d\t50M\n", i, i * 7 }' > align.tsv
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "r%d\t5\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i }' > calls.vcf
printf 'previous result\n' > chr_index_SNP.txt

# 1. The write fails part-way (file-size limit, SIGXFSZ ignored).
out=$(bash -c 'trap "" XFSZ; ulimit -f 64; exec "$0" align.tsv calls.vcf' "$bin" 2>/dev/null)
rc=$?
[ $rc -eq 1 ] && ok || bad "write failure: status $rc"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "写入错误" ] && ok || bad "write failure: message '$out'"
[ "$(cat chr_index_SNP.txt)" = "previous result" ] && ok || bad "write failure: old result changed"
ls chr_index_SNP.txt.* >/dev/null 2>&1 && bad "write failure: temporary file left" || ok

# 2. A complete run replaces the result.
"$bin" align.tsv calls.vcf >/dev/null
[ $? -eq 0 ] && [ "$(wc -l < chr_index_SNP.txt)" -eq 20000 ] && ok || bad "complete run"
cp chr_index_SNP.txt full.txt

# 3. No file can be created in the working directory: nothing is read.
mkdir gone && (cd gone && rmdir ../gone && "$bin" "$work/align.tsv" "$work/calls.vcf" > "$work/gone.out" 2>&1; echo $? > "$work/gone.rc")
[ "$(cat gone.rc)" = 1 ] && ok || bad "removed cwd: status $(cat gone.rc)"
[ "$(cat gone.out)" = "varpin: chr_index_SNP.txt: No such file or directory
Error happened in opening chr_index_SNP.txt" ] && ok || bad "removed cwd: '$(cat gone.out)'"

# 4. Killed during the run: the result is the old file or the whole new one.
printf 'previous result\n' > chr_index_SNP.txt
awk 'BEGIN { for (i = 1; i <= 400000; i++) printf "r%d\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2\n", i % 20000 + 1, i % 40 + 1 }' > big.vcf
for delay in 0.01 0.05 0.1 0.2; do
  "$bin" align.tsv big.vcf >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  if [ "$(cat chr_index_SNP.txt)" != "previous result" ]; then
    "$bin" align.tsv big.vcf >/dev/null 2>&1 && cp chr_index_SNP.txt big_full.txt
    cmp -s chr_index_SNP.txt big_full.txt && ok || bad "killed after ${delay}s: a mixed result"
    printf 'previous result\n' > chr_index_SNP.txt
  else
    ok
  fi
  rm -f chr_index_SNP.txt.??????
done

# 5. Standard output that cannot be written (a pipe closed after the first
# message, a full device, a closed descriptor): one message on standard
# error, status 1, and still the complete new result and nothing else.
# how % where standard output goes (shell words) % the system's error text
outputs=(
  "closed pipe%| head -n 1 > /dev/null%Broken pipe"
  "full device%> /dev/full%No space left on device"
  "closed descriptor%>&-%Bad file descriptor"
)
for entry in "${outputs[@]}"; do
  IFS='%' read -r how redirect text <<< "$entry"
  rm -rf s && mkdir s && printf 'previous result\n' > s/chr_index_SNP.txt
  (cd s && eval '"$bin" ../align.tsv ../calls.vcf 2> ../s.err '"$redirect"'; echo ${PIPESTATUS[0]} > ../s.rc')
  [ "$(cat s.rc)" = 1 ] && ok || bad "$how: status $(cat s.rc), want 1"
  [ "$(cat s.err)" = "varpin: error writing standard output: $text" ] && ok || bad "$how: stderr '$(head -c 300 s.err)'"
  cmp -s full.txt s/chr_index_SNP.txt && ok || bad "$how: result '$(head -c 100 s/chr_index_SNP.txt)'"
  [ "$(ls -A s)" = chr_index_SNP.txt ] && ok || bad "$how: left $(ls -A s | tr '\n' ' ')"
done

echo "varpin output safety: $pass passed, $fail failed"
[ $fail -eq 0 ]
