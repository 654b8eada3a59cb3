#!/usr/bin/env bash
# deps.sh [build|test|slurm]: installs the Debian packages that a level
# needs, when they are missing (as root, through apt-get); prints what it
# installs. Each level holds the ones before it:
#   build  (scripts/example.sh): cmake, g++, pkg-config, libhts-dev
#          (SAM/BAM/CRAM/BCF, found through pkg-config), zlib1g-dev,
#          libisal-dev (the faster gzip inflater), libdeflate-dev (BGZF output)
#   test   (the default; scripts/test.sh): googletest; samtools, bcftools,
#          tabix, bedtools (native inputs against their text equivalents);
#          python3, snakemake (the cohort workflow, run locally); clang-format
#          (scripts/check_format.sh); clang and its libFuzzer runtime
#          (scripts/fuzz_smoke.sh); strace, bc (scripted tests); man-db,
#          groff-base, dpkg-dev (scripts/check_install.sh)
#   slurm  (CI, or QUORVEL_SLURM_TEST=1 bash scripts/test.sh): slurm-wlm,
#          munge (the workflow on a one-node SLURM cluster)
# Without root it lists what is missing and exits 1.
set -euo pipefail
level=${1:-test}
build=(cmake g++ pkg-config zlib1g-dev libisal-dev libhts-dev libdeflate-dev)
test=(libgtest-dev python3 samtools bcftools tabix bedtools snakemake clang-format clang libclang-rt-dev
      strace bc man-db groff-base dpkg-dev)
slurm=(slurm-wlm munge)
case $level in
  build) want=("${build[@]}") ;;
  test) want=("${build[@]}" "${test[@]}") ;;
  slurm) want=("${build[@]}" "${test[@]}" "${slurm[@]}") ;;
  *) echo "usage: deps.sh [build|test|slurm]" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg -s "$p" > /dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages: ${missing[*]} (install them as root)" >&2
  exit 1
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
