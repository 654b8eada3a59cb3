#!/usr/bin/env bash
# A million malformed lines per tool: the run stays fast, standard error
# stays short (the first 100 warnings, a note that the rest are counted,
# and one summary line with the total), standard output is what the run
# prints anyway, and the status is 1.
# Usage: warning_flood.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
n=1000000
limit=${FLOOD_SECONDS:-20}   # generous: sanitizer builds run this too

# varpin: alignment lines with 2 fields, then variant lines with 3 fields.
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "r%d\tchr1\n", i }' > align.tsv
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "r%d\t5\tAC=1;AN=2\n", i }' > calls.vcf
# fragpull: coordinate lines naming no sequence.
printf '>chr1\nACGT\n' > in.fa
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "r%d\tchrX\t+\t.\t1_2\n", i }' > coords.tsv
# fragpull again: regions one past the end of a ragged sequence (line
# widths 2 and 3 in turn: 100,000 runs of lines), which each check must
# reach without walking every run.
awk 'BEGIN { print ">chr1"; for (i = 0; i < 200000; i++) print (i % 2 ? "ACG" : "AC") }' > ragged.fa
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "r%d\tchr1\t+\t.\t1_400001\n", i }' > past.tsv
# dimcase: low-quality sites past the end of the sequence.
awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "chr1\t%d\t.\tA\tC\t.\tLOWQUAL\n", i + 10 }' > low.vcf

# tool | arguments | total warnings | expected standard output | notes
# (varpin's VCF keeps no line: one note after the summary)
cases=(
  "varpin|align.tsv calls.vcf|$((2 * n))|SAM_deal_2 读取结束 0\nVCF 读取结束\n|1"
  "fragpull|in.fa coords.tsv|$n||0"
  "fragpull|ragged.fa past.tsv|$n||0"
  "dimcase|low.vcf in.fa|$n|>chr1\nACGT\n|0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r tool args total want notes <<< "$entry"
  start=$(date +%s.%N)
  "$bindir/$tool" $args > out 2> err
  rc=$?
  secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  echo "$tool: $total warnings in $secs s, $(wc -c < err) bytes of stderr"
  [ $rc -eq 1 ] && ok || bad "$tool: status $rc, want 1"
  awk -v s="$secs" -v l="$limit" 'BEGIN { exit !(s < l) }' && ok || bad "$tool: took $secs s"
  printf "$want" > want
  cmp -s want out && ok || bad "$tool: stdout '$(head -c 200 out)'"
  [ "$(wc -l < err)" -eq $((102 + notes)) ] && ok ||
    bad "$tool: $(wc -l < err) lines on stderr, want $((102 + notes))"
  [ "$(grep -c "^$tool: note: " err)" -eq "$notes" ] && ok || bad "$tool: not $notes notes"
  [ "$(grep -c "^$tool: [^ ]*:[0-9]*: " err)" -eq 100 ] && ok || bad "$tool: not 100 warnings shown"
  [ "$(sed -n 101p err)" = "$tool: further warnings are counted, not shown" ] && ok ||
    bad "$tool: line 101 '$(sed -n 101p err)'"
  [ "$(sed -n 102p err)" = "$tool: $total warnings in all, $((total - 100)) not shown" ] && ok ||
    bad "$tool: summary '$(sed -n 102p err)'"
done

echo "warning flood: $pass passed, $fail failed"
[ $fail -eq 0 ]
