#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test. The test of
# the workflow on a one-node SLURM cluster starts munged, slurmctld and
# slurmd as root, so it runs only when asked: QUORVEL_SLURM_TEST=1 (or
# CI=true, as .ci/run has it), which also installs slurm-wlm and munge.
# Otherwise CTest lists it as skipped and this script says so at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
slurm=0
if [ "${QUORVEL_SLURM_TEST:-}" = 1 ] || [ "${CI:-}" = true ]; then slurm=1; fi
if [ "$slurm" -eq 1 ]; then bash scripts/deps.sh slurm; else bash scripts/deps.sh test; fi
bash scripts/check_format.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=$?
if [ "$slurm" -eq 0 ]; then
  echo "test.sh: script_workflow_slurm skipped, not passed: it starts SLURM daemons as root;" \
    "QUORVEL_SLURM_TEST=1 bash scripts/test.sh runs it"
fi
exit "$status"
