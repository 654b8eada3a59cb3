#!/usr/bin/env bash
# The reference models against the tools at -@ 1, 2 and 7 and without the
# option, on random inputs of many batches (bin/model_runs): fragpull's and
# dimcase's standard output and varpin's result lines are the models', and
# standard error and the exit status are the same at every thread count.
# Three seeds a tool.
# Usage: model_threads.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

for tool in fragpull dimcase varpin; do
  case $tool in
    fragpull) inputs=(genome.fa coords.tsv) ;;
    dimcase) inputs=(calls.vcf genome.fa) ;;
    varpin) inputs=(align.tsv footprint.vcf) ;;
  esac
  for seed in 1 2 3; do
    d=$tool-$seed
    mkdir -p "$d"
    "$bindir/model_runs" $tool $seed "$d" || { bad "model_runs $tool $seed"; continue; }
    for threads in none 1 2 7; do
      opt=(); [ $threads = none ] || opt=(-@ $threads)
      run=$d/at-$threads
      mkdir -p "$run"
      (cd "$run" && "$bindir/$tool" "${opt[@]}" "../${inputs[0]}" "../${inputs[1]}" > out 2> err
       echo $? > status)
      if [ $tool = varpin ]; then
        LC_ALL=C sort "$run/chr_index_SNP.txt" | cmp -s - "$d/want.table" ||
          bad "$tool seed $seed -@ $threads: the table is not the model's"
      else
        cmp -s "$run/out" "$d/want.out" || bad "$tool seed $seed -@ $threads: stdout is not the model's"
      fi
      if [ $threads != none ]; then
        cmp -s "$run/err" "$d/at-none/err" || bad "$tool seed $seed -@ $threads: stderr differs"
        cmp -s "$run/status" "$d/at-none/status" || bad "$tool seed $seed -@ $threads: status differs"
        [ $tool != varpin ] || cmp -s "$run/chr_index_SNP.txt" "$d/at-none/chr_index_SNP.txt" ||
          bad "$tool seed $seed -@ $threads: the table's order differs"
      fi
      ok
    done
  done
done

echo "model_threads: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
