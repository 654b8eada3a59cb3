#!/usr/bin/env bash
# workflow_local.sh BINDIR: the cohort workflow (workflow/Snakefile) run by
# Snakemake on this machine, on four generated samples whose alignments are
# a gzip table, a BAM, a CRAM and a SAM file:
#   - `snakemake --cores 4` gives byte for byte what the tools give by hand
#     on the samples' alignment tables; only the table's sample has a coords
#     job; sheet paths "-S4.sam" and "-" reach the tools as files;
#   - each tool job was granted at least its peak RSS and at most twice it
#     plus 64 MiB;
#   - the analysis table (cohort.tsv.gz): tabix reads it by region, it
#     tells a site not covered, covered without a call and called apart,
#     and the BAM, CRAM and SAM files give the bytes the tables give;
#   - a second run does nothing; a deleted output reruns its job alone;
#   - a sample with broken inputs fails its two jobs, each log holding the
#     tool's message, while the other samples complete (--keep-going);
#   - the thread switch of config.yaml puts "-@ N" on the tools' lines;
#   - the per-job chart draws every job of the run;
#   - footprint VCFs the sheet leaves out ("-", empty) made by the workflow
#     from a BAM, a SAM file marked unsorted and a CRAM file, byte for byte the hand-run
#     commands of docs/pipeline.md, within their memory bounds; refused for
#     a table;
#   - the own tests of the cohort table script and of inputs.py.
# Exit 0 pass, 1 fail, 77 skip (programs not built, no snakemake).
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib.bash"
source "$root/tests/scripts/workflow_common.bash"
require_workflow_tools
start=$SECONDS

# The tests of the cohort table script and of inputs.py (no programs needed).
if python3 -m unittest discover -s "$root/workflow/scripts" -p 'test_*.py' > unittest.log 2>&1; then
  ok
else
  bad "cohort_table.py and inputs.py tests:"; cat unittest.log
fi

# The hand run reads the tables; the workflow S1's table gzip-compressed,
# S2's BAM, S3's CRAM and S4's SAM, the same reads. S4's SAM file is named
# "-S4.sam" in the sheet and its footprint VCF "./-" (a file named "-", as
# a bare "-" asks the workflow to make it): options and standard input to a
# tool that got them as they are.
make_samples tables 4
hand_run "$PWD/tables" "$PWD/expected" S1 S2 S3 S4 || bad "hand run of the tools failed"
make_samples cohort 4 table,bam,cram,sam
gzip cohort/S1/align.tsv
mv cohort/S4/align.sam cohort/-S4.sam
mv cohort/S4/footprint.vcf cohort/-
sed -i -e 's|^S1\tS1/align.tsv\t|S1\tS1/align.tsv.gz\t|' \
  -e 's|^S4\tS4/align.sam\tS4/footprint.vcf\t|S4\t-S4.sam\t./-\t|' cohort/samples.tsv
[ "$(cut -f2 cohort/samples.tsv | tr '\n' ' ')" = "alignments S1/align.tsv.gz S2/align.bam S3/align.cram -S4.sam " ] &&
  [ "$(cut -f3 cohort/samples.tsv | tail -1)" = ./- ] || bad "the sample sheet was not changed: $(cat cohort/samples.tsv)"

# snakemake in the cohort's directory with options "$@", the programs from
# config and the config entries of the array conf; its output goes to the
# file named by $log.
conf=()
smk() {
  (cd cohort && snakemake -s "$snakefile" "$@" --config bindir="$bin" "${conf[@]}") > "$log" 2>&1
}

# 1. The whole run.
log=run1.log
t0=$SECONDS
if smk --cores 4 -p; then ok; else bad "the first run failed:"; tail -30 "$log"; fi
echo "first run: $((SECONDS - t0)) s"
same_results expected cohort/results "first run"
for f in cohort/results/logs/{fragpull,varpin,dimcase}/S{1,2,3,4}.log cohort/results/logs/coords/S1.log \
         cohort/results/logs/cohort.log cohort/results/benchmarks/{fragpull,varpin,dimcase}/S{1,2,3,4}.tsv \
         cohort/results/benchmarks/coords/S1.tsv cohort/results/benchmarks/cohort.tsv; do
  [ -f "$f" ] || bad "no ${f#cohort/}"
done
ran=$(grep -oE '^rule coords:|output: results/S[0-9]/coords.tsv' "$log" | tr '\n' ' ')
[ "$ran" = "rule coords: output: results/S1/coords.tsv " ] && ok || bad "coords jobs: $ran"
grep -qx 'exit status 0' cohort/results/logs/fragpull/S1.log && ok || bad "fragpull's log lacks its exit status"
grep -qE -- "/varpin'? -@ 4 -T '?$PWD/cohort/ref.fa'? -o .* -- '?$PWD/cohort/S3/align.cram'? " "$log" &&
  grep -qE -- "/varpin'? -@ 4 -o .* -- '?$PWD/cohort/-S4.sam'? '?$PWD/cohort/-'?\$" "$log" &&
  grep -qE -- "/fragpull'? -@ 4 -o .* -- '?$PWD/cohort/ref.fa'? '?$PWD/cohort/S2/align.bam'?\$" "$log" && ok ||
  { bad "the tools' command lines:"; grep -E '/(varpin|fragpull)' "$log"; }
check_memory "$log" cohort/results "first run"
cat memory.txt
# The chart of docs/cohorts.md draws one bar per job from the benchmark files.
bars=$(python3 "$root/workflow/scripts/job_times_svg.py" -o jobs.svg cohort/results &&
  python3 -c 'import sys, xml.dom.minidom as m
print(sum(r.getAttribute("fill") != "white" for r in m.parse(sys.argv[1]).getElementsByTagName("rect")))' jobs.svg)
[ "$bars" = 16 ] && ok || bad "job_times_svg.py drew '$bars' bars for 16 jobs"

# The masked references are BGZF with .fai and .gzi: samtools faidx reads a
# region of each, the region of the plain hand-run FASTA.
n=0
for s in S1 S2 S3 S4; do
  cp "expected/$s/masked.fa" plain.fa && samtools faidx plain.fa
  bgzip -t "cohort/results/$s/masked.fa.gz" &&
    cmp -s <(samtools faidx cohort/results/$s/masked.fa.gz chr2:5000-5300 chr1:100-180) \
           <(samtools faidx plain.fa chr2:5000-5300 chr1:100-180) && n=$((n + 1))
done
[ "$n" -eq 4 ] && ok || bad "samtools faidx reads a region of $n of 4 masked references"

# The analysis table. The workflow run on the plain tables gives the same
# bytes (depth counted from the table, not by samtools); tabix reads it by
# region; it tells apart a site a sample does not cover (. and 0), covers
# without a call (. and a depth) and calls (alleles and a depth of at least
# 1, as a call needs a read); S2's depths are those of samtools depth -r.
table=cohort/results/cohort.tsv.gz
(cd tables && snakemake -s "$snakefile" --cores 4 --config bindir="$bin") > tables.log 2>&1 ||
  { bad "the run on the tables failed:"; tail -20 tables.log; }
cmp -s <(gzip -dc "$table") <(gzip -dc tables/results/cohort.tsv.gz) && ok ||
  bad "the analysis table from BAM, CRAM and SAM differs from the one from the tables"
[ "$(gzip -dc "$table" | head -1)" = "$(printf '#CHROM\tPOS\tS1\tS1:DP\tS2\tS2:DP\tS3\tS3:DP\tS4\tS4:DP')" ] &&
  ok || bad "the analysis table's header: $(gzip -dc "$table" | head -1)"
[ "$(gzip -dc "$table" | tail -n +2 | wc -l)" = "$(tail -n +2 expected/cohort_sites.tsv | wc -l)" ] &&
  ok || bad "the analysis table has not one line per site"
want=$(gzip -dc "$table" | awk -F'\t' '$1 == "chr2" && $2 >= 1000 && $2 <= 90000')
got=$(tabix "$table" chr2:1000-90000)
[ -n "$got" ] && [ "$got" = "$want" ] && ok || bad "tabix chr2:1000-90000 gives $(echo "$got" | wc -l) lines, not the region's"
read -r uncovered covered called called0 < <(gzip -dc "$table" | awk -F'\t' 'NR > 1 {
  for (i = 3; i <= NF; i += 2) {
    if ($i == "." && $(i + 1) == 0) u++; else if ($i == ".") c++; else { k++; if ($(i + 1) == 0) z++ } } }
  END { print u + 0, c + 0, k + 0, z + 0 }')
[ "$uncovered" -gt 0 ] && [ "$covered" -gt 0 ] && [ "$called" -gt 0 ] && [ "$called0" -eq 0 ] && ok ||
  bad "cells: $uncovered not covered, $covered covered without a call, $called called ($called0 at depth 0)"
samtools index cohort/S2/align.bam
n=0
while read -r chrom pos dp; do
  sd=$(samtools depth -a -J -r "$chrom:$pos-$pos" cohort/S2/align.bam | cut -f3)
  [ "${sd:-0}" = "$dp" ] && n=$((n + 1)) || bad "S2 at $chrom:$pos: depth $dp, samtools depth gives ${sd:-none}"
done < <(gzip -dc "$table" | awk -F'\t' 'NR > 1 && ($6 != "." || $5 != ".") { print $1, $2, $6 }' | head -40)
[ "$n" -eq 40 ] && ok || bad "$n of 40 depths of S2 agree with samtools depth"
rm cohort/S2/align.bam.bai

# mtime and path of every result file, to see what a run touched.
stamps() { find cohort/results -type f -printf '%T@ %p\n' | sort -k2; }

# 2. A second run does nothing.
stamps > before
log=run2.log
smk --cores 4 || bad "the second run failed"
grep -q 'Nothing to be done' run2.log && ok || { bad "the second run did something:"; tail -20 run2.log; }
stamps > after
cmp -s before after && ok || { bad "the second run touched files:"; diff before after | head; }

# 3. A deleted output reruns its own job and nothing else.
rm cohort/results/S2/masked.fa.gz
stamps > before
log=run3.log
smk --cores 4 || bad "the rerun failed"
ran=$(grep -E '^(local)?rule [a-z_]+:$' run3.log | sort | tr '\n' ' ')
[ "$ran" = "localrule all: rule dimcase: rule sample_done: " ] && ok || bad "the rerun ran: $ran"
stamps > after
changed=$(diff before after | grep '^>' | awk '{print $3}' | tr '\n' ' ')
expect="cohort/results/S2/masked.fa.gz cohort/results/S2/masked.fa.gz.fai cohort/results/S2/masked.fa.gz.gzi cohort/results/benchmarks/dimcase/S2.tsv cohort/results/logs/dimcase/S2.log cohort/results/S2/done "
[ "$(echo "$changed" | tr ' ' '\n' | sort | tr '\n' ' ')" = "$(echo "$expect" | tr ' ' '\n' | sort | tr '\n' ' ')" ] &&
  ok || bad "the rerun changed: $changed"
same_results expected cohort/results "rerun"

# 4. A broken sample: its footprint VCF and calls VCF are gzip files cut
# short. varpin and dimcase fail with "Error happened in reading <path>" in
# their logs; its fragpull and all other samples' jobs complete; the cohort
# table, which needs every sample, is not made.
mkdir cohort/S5
cp cohort/S2/align.bam cohort/S5/
for f in footprint calls; do
  gzip -c "cohort/S2/$f.vcf" | head -c 5000 > "cohort/S5/$f.vcf.gz"
done
printf 'S5\tS5/align.bam\tS5/footprint.vcf.gz\tS5/calls.vcf.gz\n' >> cohort/samples.tsv
log=run4.log
conf=(outdir=broken)
if smk --cores 4 --keep-going; then
  bad "the run with a broken sample succeeded"
else
  ok
fi
# The tools get absolute paths.
for tool in varpin dimcase; do
  if [ "$tool" = varpin ]; then input=$PWD/cohort/S5/footprint.vcf.gz; else input=$PWD/cohort/S5/calls.vcf.gz; fi
  l=cohort/broken/logs/$tool/S5.log
  if grep -qxF "Error happened in reading $input" "$l" 2> /dev/null &&
     grep -qx 'exit status 1' "$l" && grep -qF "$tool: $input: " "$l"; then
    ok
  else
    bad "$tool's log of the broken sample lacks the tool's message:"; cat "$l"
  fi
  grep -q "Error in rule $tool:" run4.log && ok || bad "snakemake does not report $tool's failure"
done
[ -e cohort/broken/S5/masked.fa.gz ] && bad "a failed job's output is left behind" || ok
[ -e cohort/broken/S5/chr_index_SNP.txt ] && bad "varpin's failed table is left behind" || ok
cmp -s cohort/broken/S5/footprints.fa expected/S2/footprints.fa && ok ||
  bad "the broken sample's fragpull job did not complete"
[ -e cohort/broken/cohort_sites.tsv ] && bad "the cohort table was made without S5" || ok
rm -f expected/cohort_sites.tsv
same_results expected cohort/broken "the others beside a broken sample"

# 5. The thread switch: off, no "-@"; on, "-@ N" before the two inputs.
log=dry-off.log conf=(outdir=dry threads_option=false)
smk -n -p --forceall --cores 4 || bad "the dry run failed"
log=dry-on.log conf=(outdir=dry threads_option=true threads=3 depth_batch=3)
smk -n -p --forceall --cores 4 || bad "the dry run with threads failed"
n_on=$(grep -cE "/(fragpull|varpin|dimcase)'? -@ 3 " dry-on.log)
n_off=$(grep -c -- '-@' dry-off.log)
[ "$n_on" -eq 15 ] && [ "$n_off" -eq 0 ] && ok || bad "thread option: $n_on tool lines with -@ 3 (want 15), $n_off without the switch"
grep -q 'threads: 3' dry-on.log && ok || bad "the jobs do not declare their threads"
# depth_batch=3: the five samples' depths in two jobs, 3 and 2.
[ "$(grep -c '^rule depth:' dry-on.log)" = 2 ] && [ "$(grep -c '^rule depth:' dry-off.log)" = 1 ] &&
  ok || bad "depth jobs: $(grep -c '^rule depth:' dry-on.log) with depth_batch=3, $(grep -c '^rule depth:' dry-off.log) by default"

# 6. Footprint VCFs made by the workflow: M1 a BAM file whose odd reads
# carry a SNP every 500 bases (heterozygous sites), its sheet field "-";
# M2 the same reads as SAM, its header saying SO:unsorted, so the job sorts
# them first, its field empty; M3 the BAM's reads as CRAM ("-"). Each footprint.vcf is byte for byte
# the commands of docs/pipeline.md run by hand, and varpin finds the SNPs.
make_samples made 2 table,sam
snp='BEGIN { FS = OFS = "\t" } /^@/ { print; next }
  NR % 2 && $6 ~ /^[0-9]+M$/ { for (i = 1; i <= $6 + 0; i++) if (($4 + i - 1) % 500 == 0) {
    b = substr($10, i, 1); b = b == "A" ? "G" : b == "G" ? "A" : b == "C" ? "T" : "C"
    $10 = substr($10, 1, i - 1) b substr($10, i + 1) } } { print }'
mkdir made/M1 made/M2 made/M3
awk "$snp" made/S2/align.sam > snp.sam
samtools view -b -o made/M1/align.bam snp.sam
sed '1s/SO:coordinate/SO:unsorted/' snp.sam > made/M2/align.sam
samtools view -C -T made/ref.fa -o made/M3/align.cram snp.sam
printf 'sample\talignments\tfootprint_vcf\tcalls_vcf\nM1\tM1/align.bam\t-\tS2/calls.vcf\nM2\tM2/align.sam\t\tS2/calls.vcf\nM3\tM3/align.cram\t-\tS2/calls.vcf\n' \
  > made/samples.tsv
mkdir hand && (
  cd hand || exit 1
  "$bin/fragpull" ../made/ref.fa ../made/M1/align.bam > footprints.fa && samtools faidx footprints.fa &&
    samtools view -F 0x904 ../made/M1/align.bam | awk -f "$root/examples/pipeline/footprint_reads.awk" |
    samtools view -b -t footprints.fa.fai - | samtools sort -o on_footprints.bam - &&
    bcftools mpileup --no-version -B -f footprints.fa on_footprints.bam |
    bcftools call --no-version -mv -o footprint.vcf && "$bin/varpin" ../made/M1/align.bam footprint.vcf
) > hand.log 2>&1 || { bad "the footprint calls by hand failed:"; cat hand.log; }
log=made.log
if (cd made && snakemake -s "$snakefile" --cores 4 -p --config bindir="$bin") > "$log" 2>&1; then
  ok
else
  bad "the run that makes footprint VCFs failed:"; tail -30 "$log"
fi
n=0
for s in M1 M2 M3; do
  cmp -s hand/footprint.vcf made/results/$s/footprint.vcf && cmp -s hand/chr_index_SNP.txt made/results/$s/chr_index_SNP.txt &&
    n=$((n + 1)) || bad "$s: the made footprint VCF or varpin's table differs from the hand run"
done
[ "$n" = 3 ] && ok
sites=$(grep -c '_[0-9]*000\|_[0-9]*500' hand/chr_index_SNP.txt)
[ "$sites" -ge 20 ] && [ "$sites" = "$(wc -l < hand/chr_index_SNP.txt)" ] && ok ||
  bad "varpin finds $sites of the SNPs every 500 bases in $(wc -l < hand/chr_index_SNP.txt) sites"
[ "$(grep -c '^rule footprint_calls:' "$log")" = 3 ] && ok || bad "not one footprint_calls job per sample"
check_memory "$log" made/results "footprint calls"
cat memory.txt
ls made/results/M1 made/results/M2 | grep -q '\.d$' && bad "a footprint_calls work directory is left" || ok
# A sheet without the footprint_vcf column: every sample's is made.
printf 'sample\talignments\tcalls_vcf\nM1\tM1/align.bam\tS2/calls.vcf\n' > made/short.tsv
(cd made && snakemake -s "$snakefile" -n --forceall --cores 1 --config bindir="$bin" samples=short.tsv) > short.log 2>&1 &&
  [ "$(grep -c '^rule footprint_calls:' short.log)" = 1 ] && ok || { bad "the sheet without footprint_vcf:"; tail -5 short.log; }
# A table has no read bases to call: a sheet that leaves its footprint VCF
# out is refused before any job runs.
printf 'T1\tS1/align.tsv\t-\tS1/calls.vcf\n' >> made/samples.tsv
(cd made && snakemake -s "$snakefile" -n --cores 1 --config bindir="$bin") > table.log 2>&1 &&
  bad "a table sample without a footprint VCF was accepted" ||
  { grep -q 'T1: a footprint VCF is made from SAM, BAM or CRAM' table.log && ok || { bad "the table sample's refusal:"; tail -5 table.log; }; }

echo "workflow_local: $pass checks passed, $fail failed, $((SECONDS - start)) s"
[ "$fail" -eq 0 ]
