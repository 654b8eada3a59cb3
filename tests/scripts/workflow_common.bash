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

# make_samples DIR N: N small samples on one reference (workflow/scripts/
# make_cohort.py, deterministic), sample sheet DIR/samples.tsv.
make_samples() {
  python3 "$root/workflow/scripts/make_cohort.py" --outdir "$1" --samples "$2" \
    --genome-bp 600000 --reads 3000 --calls 2000 > /dev/null
}

# hand_run COHORT OUT SAMPLE...: the tools run by hand on each sample, as a
# user would without the workflow: OUT/<sample>/{coords.tsv, footprints.fa,
# chr_index_SNP.txt, masked.fa} and OUT/cohort_sites.tsv.
hand_run() {
  local cohort=$1 out=$2 s pairs=()
  shift 2
  for s in "$@"; do
    mkdir -p "$out/$s"
    awk -f "$awk_coords" "$cohort/$s/align.tsv" > "$out/$s/coords.tsv" || return 1
    "$bin/fragpull" "$cohort/ref.fa" "$out/$s/coords.tsv" > "$out/$s/footprints.fa" || return 1
    (cd "$out/$s" && "$bin/varpin" "$cohort/$s/align.tsv" "$cohort/$s/footprint.vcf" > /dev/null) || return 1
    "$bin/dimcase" "$cohort/$s/calls.vcf" "$cohort/ref.fa" > "$out/$s/masked.fa" || return 1
    pairs+=("$s" "$out/$s/chr_index_SNP.txt")
  done
  python3 "$cohort_script" "$out/cohort_sites.tsv" "${pairs[@]}"
}

# same_results EXPECTED RESULTS WHAT: every file of the hand run is in the
# workflow's results, byte for byte (counted through ok and bad).
same_results() {
  local want=$1 got=$2 what=$3 f rel n=0
  while IFS= read -r f; do
    rel=${f#"$want"/}
    if cmp -s "$f" "$got/$rel"; then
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
