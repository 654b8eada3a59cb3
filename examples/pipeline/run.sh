#!/usr/bin/env bash
# run.sh BINDIR [OUTDIR]
#
# The whole workflow on the bundled data, one step per tool:
#   reads.sam --awk--> align.tsv, coords.tsv
#   ref.fa + coords.tsv --fragpull--> footprints.fa   (the reads' footprints)
#   align.tsv + footprint.vcf --varpin--> chr_index_SNP.txt
#   calls.vcf + ref.fa --dimcase--> masked.fa         (LOWQUAL sites soft-masked)
# BINDIR holds the built programs (or use the installed ones: run.sh /usr/bin).
# OUTDIR (default: pipeline-out in the working directory) receives every
# file, and each tool's standard output and exit status in <tool>.log.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BINDIR [OUTDIR]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-pipeline-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The alignment records without the header. samtools reads BAM and CRAM as
# well; for this SAM file plain text filtering gives the same records.
if [ -z "${QUORVEL_NO_SAMTOOLS:-}" ] && command -v samtools > /dev/null 2>&1; then
  records() { samtools view "$1"; }
else
  records() { grep -v '^@' "$1"; }
fi

# 1. Alignment table for varpin: read name, chromosome, 1-based start, CIGAR.
#    Unmapped reads (flag 4) and records without a CIGAR are left out.
records "$here/reads.sam" |
  awk -F '\t' -v OFS='\t' 'int($2 / 4) % 2 == 0 && $6 != "*" { print $1, $3, $4, $6 }' \
  > "$out/align.tsv"

# 2. Coordinate file for fragpull: the same four fields, and as field 5 the
#    footprint, "start_end" regions between N skips joined by "|". The CIGAR
#    walk is shared with the cohort workflow (workflow/Snakefile).
awk -f "$here/footprint_coords.awk" "$out/align.tsv" > "$out/coords.tsv"

# Each tool runs in OUTDIR (varpin writes chr_index_SNP.txt there); its
# standard output goes to the result file or to <tool>.log, and the log
# ends with the exit status.
step() {
  local tool=$1 stdout=$2
  shift 2
  local status=0
  (cd "$out" && "$bin/$tool" "$@" > "$stdout") || status=$?
  echo "exit status $status" >> "$out/$tool.log"
  return "$status"
}

# 3. fragpull cuts each read's footprint out of the reference.
: > "$out/fragpull.log"
step fragpull footprints.fa "$here/ref.fa" coords.tsv

# 4. varpin places the footprint variants (VCF CHROM = read name, POS on the
#    footprint) on the chromosomes and writes chr_index_SNP.txt.
: > "$out/varpin.log"
step varpin varpin.log align.tsv "$here/footprint.vcf"

# 5. dimcase soft-masks the LOWQUAL calls of a reference-coordinate VCF.
: > "$out/dimcase.log"
step dimcase masked.fa "$here/calls.vcf" "$here/ref.fa"

echo "pipeline done: results in $out"
