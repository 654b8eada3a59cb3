#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they
# are missing (as root, through apt-get); prints what it installs. Run by
# scripts/test.sh, scripts/example.sh and CI, so a fresh machine needs
# nothing by hand.
#   build:  libhts-dev (SAM/BAM/CRAM/BCF, found through pkg-config), zlib1g-dev, libisal-dev
#           (the faster gzip inflater), googletest
#   tests:  samtools, bcftools, tabix, bedtools (native inputs compared with
#           their text equivalents), snakemake, slurm-wlm, munge (the cohort
#           workflow, run locally and on a one-node cluster)
set -euo pipefail
want=(cmake g++ pkg-config zlib1g-dev libisal-dev libhts-dev libgtest-dev
      samtools bcftools tabix bedtools snakemake slurm-wlm munge)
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
