#!/usr/bin/env bash
# Fuzz smoke for CI: builds the libFuzzer targets with clang into build-fuzz
# and runs each for FUZZ_SECONDS (default 30), seeded from the case
# fixtures. Exits 1 if any target finds a fault (fuzz/run.sh says where).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ > /dev/null || { echo "fuzz smoke: clang++ not found"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)"
bash fuzz/run.sh "${FUZZ_SECONDS:-30}" build-fuzz
