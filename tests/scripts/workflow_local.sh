#!/usr/bin/env bash
# workflow_local.sh BINDIR: the cohort workflow (workflow/Snakefile) run by
# Snakemake on this machine, on three generated samples:
#   - `snakemake --cores 4` gives byte for byte what the tools give by hand
#     (one sample's alignment table gzip-compressed);
#   - a second run does nothing; a deleted output reruns its job alone;
#   - a sample with broken inputs fails its two jobs, each log holding the
#     tool's message, while the other samples complete (--keep-going);
#   - the thread switch of config.yaml puts "-@ N" on the tools' lines;
#   - the per-job chart draws every job of the run;
#   - the cohort table script's own tests.
# Exit 0 pass, 1 fail, 77 skip (programs not built, no snakemake).
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib.bash"
source "$root/tests/scripts/workflow_common.bash"
require_workflow_tools
start=$SECONDS

# The cohort table script's tests (no programs needed).
if python3 -m unittest discover -s "$root/workflow/scripts" -p 'test_*.py' > unittest.log 2>&1; then
  ok
else
  bad "cohort_table.py tests:"; cat unittest.log
fi

make_samples cohort 3
hand_run "$PWD/cohort" "$PWD/expected" S1 S2 S3 || bad "hand run of the tools failed"
# The workflow reads S3's alignment table gzip-compressed, the hand run plain.
gzip -k cohort/S3/align.tsv
sed -i 's|^S3\tS3/align.tsv\t|S3\tS3/align.tsv.gz\t|' cohort/samples.tsv
grep -q 'align.tsv.gz' cohort/samples.tsv || bad "the sample sheet was not changed"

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
if smk --cores 4; then ok; else bad "the first run failed:"; tail -30 "$log"; fi
echo "first run: $((SECONDS - t0)) s"
same_results expected cohort/results "first run"
for f in cohort/results/logs/{coords,fragpull,varpin,dimcase}/S{1,2,3}.log \
         cohort/results/logs/cohort.log cohort/results/benchmarks/{coords,fragpull,varpin,dimcase}/S{1,2,3}.tsv \
         cohort/results/benchmarks/cohort.tsv; do
  [ -f "$f" ] || bad "no ${f#cohort/}"
done
grep -qx 'exit status 0' cohort/results/logs/fragpull/S1.log && ok || bad "fragpull's log lacks its exit status"
# The chart of docs/cohorts.md draws one bar per job from the benchmark files.
bars=$(python3 "$root/workflow/scripts/job_times_svg.py" -o jobs.svg cohort/results &&
  python3 -c 'import sys, xml.dom.minidom as m
print(sum(r.getAttribute("fill") != "white" for r in m.parse(sys.argv[1]).getElementsByTagName("rect")))' jobs.svg)
[ "$bars" = 13 ] && ok || bad "job_times_svg.py drew '$bars' bars for 13 jobs"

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
rm cohort/results/S2/masked.fa
stamps > before
log=run3.log
smk --cores 4 || bad "the rerun failed"
ran=$(grep -E '^(local)?rule [a-z_]+:$' run3.log | sort | tr '\n' ' ')
[ "$ran" = "localrule all: rule dimcase: " ] && ok || bad "the rerun ran: $ran"
stamps > after
changed=$(diff before after | grep '^>' | awk '{print $3}' | tr '\n' ' ')
expect="cohort/results/S2/masked.fa cohort/results/benchmarks/dimcase/S2.tsv cohort/results/logs/dimcase/S2.log "
[ "$(echo "$changed" | tr ' ' '\n' | sort | tr '\n' ' ')" = "$(echo "$expect" | tr ' ' '\n' | sort | tr '\n' ' ')" ] &&
  ok || bad "the rerun changed: $changed"
same_results expected cohort/results "rerun"

# 4. A broken sample: its footprint VCF and calls VCF are gzip files cut
# short. varpin and dimcase fail with "Error happened in reading <path>" in
# their logs; its fragpull and all other samples' jobs complete; the cohort
# table, which needs every sample, is not made.
mkdir cohort/S4
cp cohort/S1/align.tsv cohort/S4/
for f in footprint calls; do
  gzip -c "cohort/S1/$f.vcf" | head -c 5000 > "cohort/S4/$f.vcf.gz"
done
printf 'S4\tS4/align.tsv\tS4/footprint.vcf.gz\tS4/calls.vcf.gz\n' >> cohort/samples.tsv
log=run4.log
conf=(outdir=broken)
if smk --cores 4 --keep-going; then
  bad "the run with a broken sample succeeded"
else
  ok
fi
# varpin runs in the sample's directory and gets absolute paths.
for tool in varpin dimcase; do
  if [ "$tool" = varpin ]; then input=$PWD/cohort/S4/footprint.vcf.gz; else input=S4/calls.vcf.gz; fi
  l=cohort/broken/logs/$tool/S4.log
  if grep -qxF "Error happened in reading $input" "$l" 2> /dev/null &&
     grep -qx 'exit status 1' "$l" && grep -qF "$tool: $input: " "$l"; then
    ok
  else
    bad "$tool's log of the broken sample lacks the tool's message:"; cat "$l"
  fi
  grep -q "Error in rule $tool:" run4.log && ok || bad "snakemake does not report $tool's failure"
done
[ -e cohort/broken/S4/masked.fa ] && bad "a failed job's output is left behind" || ok
[ -e cohort/broken/S4/chr_index_SNP.txt ] && bad "varpin's failed table is left behind" || ok
[ -s cohort/broken/S4/footprints.fa ] && ok || bad "the broken sample's fragpull job did not complete"
[ -e cohort/broken/cohort_sites.tsv ] && bad "the cohort table was made without S4" || ok
rm -f expected/cohort_sites.tsv
same_results expected cohort/broken "the others beside a broken sample"

# 5. The thread switch: off, no "-@"; on, "-@ N" before the two inputs.
log=dry-off.log conf=(outdir=dry threads_option=false)
smk -n -p --forceall --cores 4 || bad "the dry run failed"
log=dry-on.log conf=(outdir=dry threads_option=true threads=3)
smk -n -p --forceall --cores 4 || bad "the dry run with threads failed"
n_on=$(grep -cE "/(fragpull|varpin|dimcase)'? -@ 3 " dry-on.log)
n_off=$(grep -c -- '-@' dry-off.log)
[ "$n_on" -eq 12 ] && [ "$n_off" -eq 0 ] && ok || bad "thread option: $n_on tool lines with -@ 3 (want 12), $n_off without the switch"
grep -q 'threads: 3' dry-on.log && ok || bad "the jobs do not declare their threads"

echo "workflow_local: $pass checks passed, $fail failed, $((SECONDS - start)) s"
[ "$fail" -eq 0 ]
