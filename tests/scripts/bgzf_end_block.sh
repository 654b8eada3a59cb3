#!/usr/bin/env bash
# A bgzipped input without BGZF's end-of-file block, as an interrupted
# bgzip or a partial copy leaves it (cut at a block's end), is a read
# failure with that cause, for every input of every tool, at one and at
# several threads, from a file and from a pipe: the read-failure line last
# on standard output, "<tool>: <path>: BGZF data ends without its
# end-of-file block (truncated file)" last on standard error, status 1,
# and no varpin table. The same file with its end block, and a plain gzip
# file (members without BGZF's extra field) of the same text, give what
# the plain file gives.
# Usage: bgzf_end_block.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"
command -v bgzip > /dev/null || { echo "skip: bgzip is not installed"; exit 77; }

# A footprint VCF of 2,065 sites over 140 KB, so that bgzip writes three
# blocks; and a genome of 250 KB (four blocks), which the tools map whole
# when plain.
printf 'r1\tchr1\t100\t2000M\n' > align.tsv
awk 'BEGIN { for (i = 0; i < 2065; i++)
  printf "r1\t%d\t.\tA\tG\t.\tPASS\tAC=1;AN=2;NOTE=%s\n", i % 2000 + 1, sprintf("%040d", i) }' > footprint.vcf
awk 'BEGIN { srand(7); print ">chr1"; for (i = 0; i < 4000; i++) { s = "";
  for (j = 0; j < 60; j++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s } }' > in.fa
printf 'r1\tchr1\t+\t.\t2_5|100_180\nr2\tchr1\t-\t.\t1000_1100\n' > coords.tsv
awk 'BEGIN { for (i = 1; i < 240000; i += 97) printf "chr1\t%d\t.\tA\tC\t.\tLOWQUAL\n", i }' > calls.vcf

bgzfEnd=BGZF\ data\ ends\ without\ its\ end-of-file\ block\ \(truncated\ file\)
# tool | input 1 | input 2
runs=("varpin|align.tsv|footprint.vcf" "fragpull|in.fa|coords.tsv" "dimcase|calls.vcf|in.fa")
for entry in "${runs[@]}"; do
  IFS='|' read -r tool a b <<< "$entry"
  run_in "ref-$tool" "$tool" "$work/$a" "$work/$b"
  [ "$(cat "ref-$tool/status")" = 0 ] && [ -s "ref-$tool/out" ] && ok || bad "$tool: reference run"
  for k in 1 2; do
    inputs=("$a" "$b")
    name=${inputs[$((k - 1))]}
    bgzip -c "$name" > "$name.bgz"
    head -c -28 "$name.bgz" > "$name.cut.bgz"  # all but the end-of-file block
    gzip -n -c "$name" > "$name.gz"
    cmp -s "$name.bgz" "$name.gz" && bad "$name: gzip wrote BGZF"
    for threads in 1 2 4; do
      args() {  # input k replaced by $1
        if [ $k = 1 ]; then printf '%s\n%s\n' "$1" "$work/$b"; else printf '%s\n%s\n' "$work/$a" "$1"; fi
      }
      for whole in bgz gz; do
        { read -r x; read -r y; } <<< "$(args "$work/$name.$whole")"
        run_in "$tool-$k-$threads-$whole" "$tool" -@ $threads "$x" "$y"
        same_runs "$tool, input $k $whole, -@ $threads" "ref-$tool" "$tool-$k-$threads-$whole" no-stderr
      done
      what="$tool, input $k without its end block, -@ $threads"
      d=$tool-$k-$threads-cut
      { read -r x; read -r y; } <<< "$(args "$work/$name.cut.bgz")"
      run_in "$d" "$tool" -@ $threads "$x" "$y"
      path=$work/$name.cut.bgz
      # Input 2 also from a pipe.
      for how in file pipe; do
        if [ $how = pipe ]; then
          [ $k = 2 ] || continue
          path=-
          mkdir -p "$d-pipe"
          (cd "$d-pipe" && "$bin/$tool" -@ $threads "$work/$a" - < <(cat "$work/$name.cut.bgz") > out 2> err
           echo $? > status)
          d=$d-pipe
          what="$what, from a pipe"
        fi
        [ "$(cat "$d/status")" = 1 ] && ok || bad "$what: status $(cat "$d/status")"
        [ "$(tail -n 1 "$d/out")" = "Error happened in reading $path" ] && ok ||
          bad "$what: stdout ends '$(tail -n 1 "$d/out")'"
        [ "$(tail -n 1 "$d/err")" = "$tool: $path: $bgzfEnd" ] && ok ||
          bad "$what: stderr '$(tail -n 2 "$d/err")'"
        [ ! -e "$d/chr_index_SNP.txt" ] && ok || bad "$what: a table was written"
      done
    done
  done
done

# Cut after its first block of three, the VCF is a read failure too, not a
# table of the sites before the cut.
python3 - footprint.vcf.bgz footprint.first.bgz << 'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
size = struct.unpack('<H', data[16:18])[0] + 1
assert size < len(data) - 28, 'one block only'
open(sys.argv[2], 'wb').write(data[:size])
EOF
for threads in 1 4; do
  run_in "first-$threads" varpin -@ $threads "$work/align.tsv" "$work/footprint.first.bgz"
  [ "$(cat first-$threads/status)" = 1 ] && [ ! -e first-$threads/chr_index_SNP.txt ] &&
    [ "$(tail -n 1 first-$threads/err)" = "varpin: $work/footprint.first.bgz: $bgzfEnd" ] && ok ||
    bad "varpin, VCF cut after its first block, -@ $threads: status $(cat first-$threads/status)"
done

echo "BGZF end-of-file block: $pass passed, $fail failed"
[ $fail -eq 0 ]
