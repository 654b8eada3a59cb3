#!/usr/bin/env bash
# native_bcf.sh BINDIR: a BCF file is read as the VCF text that `bcftools
# view --no-version` prints for it: varpin (second argument) and dimcase
# (first argument) give on a BCF, compressed or stored plain, from a file or
# a pipe, what they give on that text. Exit 77 (skip) without the programs
# or bcftools.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in varpin dimcase; do
  [ -x "$bin/$tool" ] || { echo "skip: $tool is not built"; exit 77; }
done
command -v bcftools > /dev/null || { echo "skip: bcftools is not installed"; exit 77; }
. "$root/tests/scripts/lib.bash"
fx=$root/tests/native

# The table of the fixture's reads (the names the footprint VCF uses).
printf 'u1\tchr1\t10\t5S20M3D10M2H\np1/1\tchr1\t50\t30M\np1/2\tchr1\t200\t30M\np2/1\tchr1\t100\t10M50N10M\ns1\tchr1\t150\t10M5D20N10M\ns4\tchr1\t300\t5H3S12M4D4M20N8M3S\nm1/2\tchr1\t320\t40M\np3/1\tchr2\t5\t10M\n' > table.tsv
cp "$root/examples/pipeline/ref.fa" ref.fa


for v in footprint calls; do
  bcftools view --no-version -Ob -o "$v.bcf" "$fx/$v.vcf"
  bcftools view --no-version -Ou -o "$v.ubcf" "$fx/$v.vcf"
  bcftools view --no-version "$v.bcf" > "$v.text"
done
# The text has the records the tools act on (else the comparison is empty).
grep -q LOWQUAL calls.text && grep -q 'AC=1,1' footprint.text || bad "the VCF fixtures lost their records"

# Notes name the VCF by its path: the same note names it VCF here.
unname() { sed -i -E 's/(: note: .*first at ).*:([0-9]+\): )/\1VCF:\2/' "$1/err"; }
run_in v-text varpin "$work/table.tsv" "$work/footprint.text"
unname v-text
grep -q ': note: variants whose read is not in the alignment table.*(4; first at VCF:29)' v-text/err ||
  bad "no note on the reads not in the table: $(cat v-text/err)"
run_in d-text dimcase "$work/calls.text" "$work/ref.fa"
for f in bcf ubcf; do
  run_in "v-$f" varpin "$work/table.tsv" "$work/footprint.$f"
  unname "v-$f"
  same_runs "varpin on footprint.$f" "v-$f" v-text
  run_in "d-$f" dimcase "$work/calls.$f" "$work/ref.fa"
  same_runs "dimcase on calls.$f" "d-$f" d-text
done
mkdir v-pipe d-pipe
(cd v-pipe && cat "$work/footprint.bcf" | "$bin/varpin" "$work/table.tsv" /dev/stdin > out 2> err; echo $? > status)
unname v-pipe
same_runs "varpin on a BCF from a pipe" v-pipe v-text
(cd d-pipe && cat "$work/calls.bcf" | "$bin/dimcase" /dev/stdin "$work/ref.fa" > out 2> err; echo $? > status)
same_runs "dimcase on a BCF from a pipe" d-pipe d-text no-stderr
[ "$(cat v-bcf/status)" = 0 ] && [ -s v-bcf/chr_index_SNP.txt ] && grep -q '[acgt]' d-bcf/out ||
  bad "the BCF runs did not do their job"

echo "native_bcf: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
