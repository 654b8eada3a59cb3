#!/usr/bin/env bash
# footprint_calls.sh ALIGNMENTS FOOTPRINTS_FA OUT_VCF WORKDIR [REFERENCE]
#
# The sample's footprint VCF made with the field's tools, as docs/pipeline.md
# ("Making the footprint VCF") shows: every primary read of the SAM, BAM or
# CRAM file ALIGNMENTS placed on the footprint of every read it overlaps
# (examples/pipeline/footprint_reads.awk), then bcftools mpileup -B on
# FOOTPRINTS_FA (fragpull's output) | bcftools call -mv. An input whose
# header does not say SO:coordinate is sorted by samtools first; REFERENCE
# decodes a CRAM file. --no-version keeps the VCF header free of dates and
# command lines, and the work happens in WORKDIR under fixed relative names
# (footprints.fa, on_footprints.bam), so the same reads give the same bytes.
# OUT_VCF is written only when every step completed; WORKDIR is removed.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: footprint_calls.sh ALIGNMENTS FOOTPRINTS_FA OUT_VCF WORKDIR [REFERENCE]" >&2; exit 2; }
aln=$(realpath -- "$1") footprints=$(realpath -- "$2") out=$(realpath -m -- "$3") work=$4
ref=()
[ $# -ge 5 ] && [ -n "$5" ] && ref=(--reference "$(realpath -- "$5")")
place=$(cd "$(dirname "$0")/../../examples/pipeline" && pwd)/footprint_reads.awk

rm -rf -- "$work" && mkdir -p -- "$work" && cd -- "$work"
ln -s -- "$footprints" footprints.fa
samtools faidx footprints.fa
# The whole header read (grep -q could end samtools early by SIGPIPE).
header=$(samtools view -H "${ref[@]}" -- "$aln")
if [[ $'\n'$header =~ $'\n'@HD[^$'\n']*$'\t'SO:coordinate ]]; then
  sorted=$aln
else
  samtools sort -m 64M -T sort "${ref[@]}" -o sorted.bam -- "$aln"
  sorted=sorted.bam
fi
samtools view -F 0x904 "${ref[@]}" -- "$sorted" | awk -f "$place" |
  samtools view -b -t footprints.fa.fai - | samtools sort -m 64M -T placed -o on_footprints.bam -
bcftools mpileup --no-version -B -f footprints.fa on_footprints.bam |
  bcftools call --no-version -mv -o footprint.vcf
mv -- footprint.vcf "$out"
cd / && rm -rf -- "$work"
