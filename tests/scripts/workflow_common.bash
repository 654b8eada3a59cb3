# Shared by the workflow tests (workflow_local.sh, workflow_slurm.sh), sourced
# after lib.bash with $bin set to the directory of the built programs and
# $root to the source tree: the demo cohort, the tools run by hand on it,
# and the byte-for-byte comparison of a workflow run with that.

snakefile=$root/workflow/Snakefile
awk_coords=$root/examples/pipeline/tables.awk
cohort_script=$root/workflow/scripts/cohort_table.py

# Skips (exit 77) unless the programs are built and snakemake runs.
require_workflow_tools() {
  local tool
  for tool in varpin fragpull dimcase; do
    if [ ! -x "$bin/$tool" ]; then
      echo "skip: $bin/$tool is not built" >&2
      exit 77
    fi
  done
  if ! snakemake --version > /dev/null 2>&1; then
    echo "skip: snakemake is not installed (scripts/deps.sh installs it)" >&2
    exit 77
  fi
}

# make_samples DIR N [KINDS]: N small samples on one reference (workflow/
# scripts/make_cohort.py, deterministic), sample sheet DIR/samples.tsv; KINDS
# (default table) the alignments' kinds in turn: table, sam, bam, cram. The
# same N gives the same reads whatever the kinds.
make_samples() {
  python3 "$root/workflow/scripts/make_cohort.py" --outdir "$1" --samples "$2" \
    --genome-bp 600000 --reads 3000 --calls 2000 --alignments "${3:-table}" > /dev/null
}

# check_memory RUNLOG RESULTS WHAT [OVERHEAD]: every tool job that
# Snakemake's output RUNLOG shows (rule, output, resources; in a group or
# not) was granted, less OVERHEAD MiB (default 0), at least the peak RSS its
# log gives (run_tool.py's "peak RSS N KiB") and at most twice that plus 64
# MiB; the pairs go to memory.txt (counted through ok and bad). In a
# sanitizer build (lib.bash's sanitized) the pairs are listed but not held
# to the bounds: shadow memory makes peak RSS no measure of the tools'.
check_memory() {
  local out unchecked=0
  sanitized "$bin/varpin" --version && unchecked=1
  if out=$(python3 - "$1" "$2" "${4:-0}" "$unchecked" << 'PY'
import re, sys
log, results, overhead = sys.argv[1], sys.argv[2], int(sys.argv[3])
unchecked = sys.argv[4] == "1"
bad = 0
for block in re.split(r"\n(?= *\[[^\n]*\]\n *(?:local)?rule )", open(log).read()):
    m = re.search(r"^ *rule (fragpull|varpin|dimcase|footprint_calls):$", block, re.M)
    if not m:
        continue
    rule = m.group(1)
    sample = re.search(r"output: \S*?([^/\s]+)/[^/\s,]+(,|$)", block, re.M).group(1)
    granted = int(re.search(r"mem_mb=(\d+)", block).group(1)) - overhead
    used = int(re.search(r"^peak RSS (\d+) KiB$", open(f"{results}/logs/{rule}/{sample}.log").read(),
                         re.M).group(1)) / 1024
    fits = unchecked or used <= granted <= 2 * used + 64
    bad += not fits
    print(f"{rule} {sample} granted {granted} MiB used {used:.1f} MiB{'' if fits else '  OUT OF BOUNDS'}")
sys.exit(1 if bad else 0)
PY
  ); then
    echo "$out" > memory.txt
    [ -n "$out" ] && ok || bad "$3: no tool job in the run's log"
  else
    bad "$3: memory granted against used:"; echo "$out"
  fi
}

# hand_run COHORT OUT SAMPLE...: the tools run by hand on each sample's
# alignment table, as a user would without the workflow: OUT/<sample>/
# {footprints.fa, chr_index_SNP.txt, masked.fa} and OUT/cohort_sites.tsv.
hand_run() {
  local cohort=$1 out=$2 s pairs=()
  shift 2
  for s in "$@"; do
    mkdir -p "$out/$s"
    awk -f "$awk_coords" "$cohort/$s/align.tsv" > "$out/$s.coords.tsv" || return 1
    "$bin/fragpull" "$cohort/ref.fa" "$out/$s.coords.tsv" > "$out/$s/footprints.fa" || return 1
    (cd "$out/$s" && "$bin/varpin" "$cohort/$s/align.tsv" "$cohort/$s/footprint.vcf" > /dev/null) || return 1
    "$bin/dimcase" "$cohort/$s/calls.vcf" "$cohort/ref.fa" > "$out/$s/masked.fa" || return 1
    pairs+=("$s" "$out/$s/chr_index_SNP.txt")
  done
  python3 "$cohort_script" "$out/cohort_sites.tsv" "${pairs[@]}" && rm "$out"/*.coords.tsv
}

# same_results EXPECTED RESULTS WHAT: every file of the hand run is in the
# workflow's results, byte for byte, or inflated from the same name with .gz
# (counted through ok and bad).
same_results() {
  local want=$1 got=$2 what=$3 f rel n=0
  while IFS= read -r f; do
    rel=${f#"$want"/}
    if cmp -s "$f" "$got/$rel" || { [ -f "$got/$rel.gz" ] && cmp -s "$f" <(gzip -dc "$got/$rel.gz"); }; then
      n=$((n + 1))
    else
      bad "$what: $rel differs from the hand-run tools' output (or is missing)"
    fi
  done < <(find "$want" -type f | sort)
  if [ "$n" -gt 0 ] && [ "$n" -eq "$(find "$want" -type f | wc -l)" ]; then
    ok
  else
    bad "$what: $n files match"
  fi
}
