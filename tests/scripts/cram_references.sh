#!/usr/bin/env bash
# cram_references.sh BINDIR: how a CRAM file reaches its reference, as a
# hostile setting would try it. The run writes nothing outside its scratch
# directory (no index beside a file that a UR tag, -T or the FASTA names, no
# reference copied into REF_CACHE), never waits on a FIFO (named by a UR
# tag, by -T, by fragpull's FASTA or by REF_PATH), leaves no scratch
# directory behind, even after SIGKILL (the next run removes one of a dead
# process), and a failure is one cause line in the tools' form that names
# where the reference was looked for: -T or REF_PATH (varpin), the FASTA
# (fragpull). Exit 77 (skip) without the programs or samtools.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in varpin fragpull; do
  [ -x "$bin/$tool" ] || { echo "skip: $tool is not built"; exit 77; }
done
for t in samtools timeout; do
  command -v "$t" > /dev/null || { echo "skip: $t is not installed"; exit 77; }
done
. "$root/tests/scripts/lib.bash"
unset REF_PATH REF_CACHE
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
cp "$root/examples/pipeline/ref.fa" "$root/tests/native/reads.sam" "$root/tests/native/footprint.vcf" .
# The references under their MD5 names, for REF_PATH and REF_CACHE.
mkdir md5
for name in chr1 chr2; do
  samtools faidx ref.fa "$name" | tail -n +2 | tr -d '\n' | tr a-z A-Z > md5/seq
  mv md5/seq "md5/$(md5sum < md5/seq | cut -d' ' -f1)"
done
m5=$(ls md5 | head -n 1)
# ur.cram's UR tags name ur/ref.fa, left without an index; fifo.cram's name
# a FIFO (the FASTA it was made against, replaced).
mkdir ur fifo
cp ref.fa ur/ref.fa && cp ref.fa fifo/ref.fa
samtools view -C -T ur/ref.fa -o ur.cram reads.sam 2> /dev/null
samtools view -C -T fifo/ref.fa -o fifo.cram reads.sam 2> /dev/null
rm -f ur/ref.fa.fai fifo/ref.fa fifo/ref.fa.fai
mkfifo fifo/ref.fa
mkdir fasta && cp ref.fa fasta/ref.fa  # alone in its directory, no index
mkfifo ref-fifo.fa
printf '>chr1\n%s\n>chr2\n%s\n' "$(printf 'ACGT%.0s' $(seq 135))" "$(printf 'TTGCA%.0s' $(seq 50))" > wrong.fa
# The result to expect from varpin: the CRAM with its reference given.
run_in good varpin -T "$work/ref.fa" "$work/ur.cram" "$work/footprint.vcf"
run_in good-fragpull fragpull "$work/ref.fa" "$work/ur.cram"
cp good/err good-varpin.err
cp good-fragpull/err good-fragpull.err
[ "$(cat good/status)" = 0 ] && [ -s good/chr_index_SNP.txt ] && [ -s good-fragpull/out ] ||
  bad "the CRAM with its reference: $(cat good/err good-fragpull/err)"
rm -f ref.fa.fai

# case NAME EXPECT ENV TOOL ARGS...: one run under a timeout, with ENV
# (VAR=value words, or -) set. EXPECT: "same" (the good result, and on
# standard error only the good run's notes) or "open:<ERE>" (an open
# failure of the CRAM, one cause line matching the ERE after
# "<tool>: <cram>: ").
case_() {
  local name=$1 expect=$2 env=$3 tool=$4 d=$work/$1 cram
  shift 4
  cram=$(printf '%s\n' "$@" | grep '\.cram$')
  mkdir -p "$d"
  [ "$env" = - ] && env=
  (cd "$d" && env $env timeout 10 "$bin/$tool" "$@" > out 2> err < /dev/null; echo $? > status)
  local status
  status=$(cat "$d/status")
  case $expect in
    same)
      if [ "$status" = 0 ] && cmp -s "$d/err" "good-$tool.err" &&
         if [ "$tool" = varpin ]; then cmp -s "$d/chr_index_SNP.txt" good/chr_index_SNP.txt; else
           cmp -s "$d/out" good-fragpull/out; fi; then ok; else
        bad "$name: not the good result (status $status; $(head -c 300 "$d/err"))"
      fi ;;
    open:*)
      if [ "$status" = 1 ] && [ "$(cat "$d/out")" = "Error happened in opening $cram" ] &&
         [ "$(wc -l < "$d/err")" = 1 ] && grep -Eq "^$tool: $cram: .*(${expect#open:})" "$d/err"; then ok; else
        bad "$name: no open failure naming '${expect#open:}' (status $status; $(head -c 100 "$d/out"); $(head -c 300 "$d/err"))"
      fi ;;
  esac
}

w=$work
# Where the reference is found.
case_ path-md5 same "REF_PATH=$w/md5/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
case_ path-dir same "REF_PATH=$w/md5" varpin "$w/ur.cram" "$w/footprint.vcf"
case_ cache-only same "REF_CACHE=$w/md5/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
case_ fragpull-fasta same - fragpull "$w/fasta/ref.fa" "$w/ur.cram"
case_ option-noindex same - varpin -T "$w/fasta/ref.fa" "$w/ur.cram" "$w/footprint.vcf"
# REF_CACHE is read, never written: htslib would copy each reference it
# finds through REF_PATH into it, and print its own error line when it
# cannot.
case_ cache-new same "REF_PATH=$w/md5/%s REF_CACHE=$w/cache/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
[ ! -e cache ] && ok || bad "a reference was written into REF_CACHE: $(ls -R cache | head -n 5)"
case_ cache-unwritable same "REF_PATH=$w/md5/%s REF_CACHE=/dev/null/cache/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
# The UR tags are never followed: not to the FASTA (whose index htslib
# would write beside it), not to a FIFO.
case_ ur-file "open:-T.*REF_PATH" - varpin "$w/ur.cram" "$w/footprint.vcf"
case_ ur-fifo "open:-T.*REF_PATH" - varpin "$w/fifo.cram" "$w/footprint.vcf"
case_ ur-fifo-fragpull "open:FASTA file $w/wrong.fa" - fragpull "$w/wrong.fa" "$w/fifo.cram"
ls ur | cmp -s - <(echo ref.fa) || bad "a file was written beside the FASTA of the UR tags: $(ls ur)"
ls fasta | cmp -s - <(echo ref.fa) || bad "a file was written beside the -T or FASTA reference: $(ls fasta)"
# A FIFO as the reference: -T, fragpull's FASTA (read once as the FASTA,
# then needed again by the CRAM); a FIFO that REF_PATH gives is passed
# over for the next entry.
case_ option-fifo "open:-T reference $w/ref-fifo.fa is not a regular file" - varpin -T "$w/ref-fifo.fa" "$w/ur.cram" "$w/footprint.vcf"
(sleep 0.2; cat ref.fa > ref-fifo.fa) &
case_ fasta-fifo "open:FASTA file $w/ref-fifo.fa is not a regular file" - fragpull "$w/ref-fifo.fa" "$w/ur.cram"
wait
mkdir md5-fifo && mkfifo "md5-fifo/$m5"
case_ path-fifo same "REF_PATH=$w/md5-fifo/%s:$w/md5/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
# Failures name where the reference was looked for.
case_ path-missing "open:-T.*REF_PATH" "REF_PATH=$w/none/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
case_ option-wrong "open:-T reference $w/wrong.fa" - varpin -T "$w/wrong.fa" "$w/ur.cram" "$w/footprint.vcf"
case_ fasta-wrong "open:FASTA file $w/wrong.fa" - fragpull "$w/wrong.fa" "$w/ur.cram"
case_ option-missing "open:-T reference $w/none.fa" - varpin -T "$w/none.fa" "$w/ur.cram" "$w/footprint.vcf"
[ -z "$(ls "$TMPDIR")" ] && ok || bad "scratch directories left in TMPDIR: $(ls "$TMPDIR")"

# Scratch directories: one that a killed run left (its process is gone) is
# removed by the next run that opens a CRAM file, even one that needs no
# scratch index; that of a live process, and other names, are left alone.
dead=$(sh -c 'echo $$')
for d in "quorvel-ref.$dead.AbCdEf" "quorvel-ref.$$.GhIjKl" "quorvel-ref.other"; do
  mkdir "$TMPDIR/$d" && ln -s "$work/ref.fa" "$TMPDIR/$d/reference" && touch "$TMPDIR/$d/reference.fai"
done
case_ after-kill same "REF_PATH=$w/md5/%s" varpin "$w/ur.cram" "$w/footprint.vcf"
if [ ! -e "$TMPDIR/quorvel-ref.$dead.AbCdEf" ] && [ -e "$TMPDIR/quorvel-ref.$$.GhIjKl/reference.fai" ] &&
   [ -e "$TMPDIR/quorvel-ref.other/reference.fai" ]; then ok; else
  bad "stale scratch directories: $(ls "$TMPDIR")"
fi
rm -rf "$TMPDIR"/quorvel-ref.*
# Real kills, while the index is being built or after (a FASTA large enough
# to take a moment to index): after one more run nothing is left.
awk 'BEGIN { srand(3); for (c = 1; c <= 4; c++) { print ">big" c; for (i = 0; i < 40000; i++) {
  s = ""; for (j = 0; j < 60; j++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s } } }' > big.fa
cat ref.fa >> big.fa
for i in 1 2 3 4 5 6; do
  "$bin/fragpull" "$w/big.fa" "$w/ur.cram" > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -n "$(ls "$TMPDIR")" ] && break; sleep 0.005; done
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
done
case_ after-kills same - fragpull "$w/fasta/ref.fa" "$w/ur.cram"
[ -z "$(ls "$TMPDIR")" ] && ok || bad "killed runs' scratch directories were not removed: $(ls "$TMPDIR")"

echo "cram_references: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
