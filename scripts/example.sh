#!/usr/bin/env bash
# Builds the tools and runs each one on the bundled example data in
# examples/, in a scratch directory (out/example), printing what it writes
# and checking it against the expected results kept beside the inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
bash "$root/scripts/deps.sh" build
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build" -j "$jobs" > /dev/null
bin=$root/build/bin
ex=$root/examples
work=$root/out/example
rm -rf "$work" && mkdir -p "$work" && cd "$work"
status=0
same() { if cmp -s "$1" "$2"; then echo "   (matches examples/$(basename "$2"))"; else echo "   DIFFERS from examples/$(basename "$2")"; status=1; fi; }

echo "\$ varpin align.tsv footprint.vcf"
"$bin/varpin" "$ex/align.tsv" "$ex/footprint.vcf"
echo "\$ cat chr_index_SNP.txt"
cat chr_index_SNP.txt
same chr_index_SNP.txt "$ex/chr_index_SNP.txt"

echo
echo "\$ fragpull genome.fa coords.tsv"
"$bin/fragpull" "$ex/genome.fa" "$ex/coords.tsv" | tee fragpull.out
same fragpull.out "$ex/fragpull.out"

echo
echo "\$ dimcase calls.vcf genome.fa"
"$bin/dimcase" "$ex/calls.vcf" "$ex/genome.fa" | tee dimcase.out
same dimcase.out "$ex/dimcase.out"
exit $status
