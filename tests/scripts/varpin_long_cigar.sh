#!/usr/bin/env bash
# One read whose CIGAR is far longer than the projector keeps at every
# letter (2,000,000 operations, 4.8 MB) with 40,000 variants on it, in
# position order as a sorted VCF has them: varpin takes at most 3 times
# what the same read written as one M operation takes, at one thread (the
# fastest of 7 runs each, run in turn). At the default count every worker
# walks the CIGAR once (about 15 ms each), which a loaded machine does not
# run side by side: there 3 times plus VARPIN_LONG_SLACK ms (default 50).
# A walk from the start for each variant takes 20 s or more. The table is
# the same at 1, 2 and 7 threads, and with the M operations written as =
# and X. Then six long reads with their variants mixed (below). Under a
# sanitizer, which slows the walk far more than the rest, the times are
# printed but not checked.
set -u
bindir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
bin=$bindir

"$bin/long_read_inputs" 1 2000000 40000 . || { echo "long_read_inputs failed"; exit 1; }
timed=1
if grep -q -e __asan_init -e __tsan_init "$bin/varpin"; then
  timed=
  echo "a sanitizer build: times are not checked"
fi
# within WHAT MS BOUND: a time check (none under a sanitizer).
within() {
  [ -n "$timed" ] || return 0
  if [ "$2" -le "$3" ]; then ok; else bad "$1: $2 ms, more than $3 ms"; fi
}
# ms TOOL ARGS...: wall milliseconds of one run in the working directory.
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
for threads in 1 default; do
  opts=()
  [ "$threads" = default ] || opts=(-@ "$threads")
  best_single=; best_long=
  for round in 1 2 3 4 5 6 7; do
    t=$(ms "$bin/varpin" "${opts[@]}" single.tsv calls.vcf)
    [ -z "$best_single" ] || [ "$t" -lt "$best_single" ] && best_single=$t
    t=$(ms "$bin/varpin" "${opts[@]}" long.tsv calls.vcf)
    [ -z "$best_long" ] || [ "$t" -lt "$best_long" ] && best_long=$t
  done
  echo "threads $threads: one M $best_single ms, 2,000,000 operations $best_long ms"
  slack=0
  [ "$threads" = 1 ] || slack=${VARPIN_LONG_SLACK:-50}
  within "threads $threads, against $best_single ms for one M operation" "$best_long" \
    $((3 * best_single + slack))
done

# The M operations as =, X and M in turn: the same footprint.
perl -F'\t' -lane '$i = 0; $F[3] =~ s/M/substr("=XM", $i++ % 3, 1)/ge; print join("\t", @F)' \
  long.tsv > eqx.tsv
grep -q '=' eqx.tsv && grep -q 'X' eqx.tsv || bad "eqx.tsv has no = or X operations"
run_in m varpin -@ 1 ../long.tsv ../calls.vcf
for threads in 2 7; do
  run_in "t$threads" varpin -@ "$threads" ../long.tsv ../calls.vcf
  same_runs "$threads threads" m "t$threads"
done
run_in eqx varpin -@ 1 ../eqx.tsv ../calls.vcf
same_runs "= and X for M" m eqx
[ "$(wc -l < m/chr_index_SNP.txt)" -gt 30000 ] && ok || bad "the table has too few sites"
# Six reads of 1,000,000 operations whose 1,800 variants come mixed, more
# steps than the projector keeps together: the reads it forgets keep their
# steps again when they come back, so this takes at most 4 times what the
# same variants in read order take (a walk from the start for each variant
# of a forgotten read: 50 times), at one thread, the fastest of 5.
mkdir ordered mixed
"$bin/long_read_inputs" 6 1000000 300 ordered && "$bin/long_read_inputs" 6 1000000 300 mixed shuffled ||
  { echo "long_read_inputs failed"; exit 1; }
best_ordered=; best_mixed=
for round in 1 2 3 4 5; do
  t=$(cd ordered && ms "$bin/varpin" -@ 1 long.tsv calls.vcf)
  [ -z "$best_ordered" ] || [ "$t" -lt "$best_ordered" ] && best_ordered=$t
  t=$(cd mixed && ms "$bin/varpin" -@ 1 long.tsv calls.vcf)
  [ -z "$best_mixed" ] || [ "$t" -lt "$best_mixed" ] && best_mixed=$t
done
echo "six reads: in read order $best_ordered ms, mixed $best_mixed ms"
within "mixed variants of six long reads, against $best_ordered ms in read order" "$best_mixed" \
  $((4 * best_ordered))
run_in mixed1 varpin -@ 1 ../mixed/long.tsv ../mixed/calls.vcf
run_in mixed7 varpin -@ 7 ../mixed/long.tsv ../mixed/calls.vcf
same_runs "mixed variants at 1 and 7 threads" mixed1 mixed7
echo "varpin_long_cigar: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
