#!/usr/bin/env bash
# run.sh SECONDS [BUILD_DIR]: runs every fuzz target for SECONDS, the targets
# side by side (at most FUZZ_JOBS at once, default 5), each on its own corpus
# BUILD_DIR/corpus/<target> (seeded from the case fixtures on the first run).
# Crashes land in BUILD_DIR/artifacts/<target>/, logs in BUILD_DIR/logs/.
# Prints per target the executions and the result; exits 1 if any target
# found a fault. BUILD_DIR defaults to build-fuzz (see fuzz/CMakeLists.txt).
# FUZZ_FLAGS adds libFuzzer options (e.g. -len_control=0 for full-length
# inputs at once).
set -u
secs=${1:?usage: run.sh SECONDS [BUILD_DIR]}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$here/build-fuzz}" && pwd)
jobs=${FUZZ_JOBS:-5}
targets=()
for t in line_reader gzip native_bgzf varpin fragpull dimcase; do
  [ -x "$build/fuzz/fuzz_$t" ] && targets+=("$t")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built in $build/fuzz"; exit 1; }
if [ ! -d "$build/corpus" ]; then
  bash "$here/fuzz/seeds.sh" "$build/corpus"
fi
mkdir -p "$build/logs"

run_one() {
  local t=$1
  mkdir -p "$build/artifacts/$t" "$build/corpus/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$secs" -max_len=8192 -timeout=20 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" ${FUZZ_FLAGS:-} \
    "$build/corpus/$t" > "$build/logs/$t.log" 2>&1
  echo $? > "$build/logs/$t.rc"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

fail=0
for t in "${targets[@]}"; do
  rc=$(cat "$build/logs/$t.rc")
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" | awk '{print $2}')
  cov=$(grep -oE 'cov: [0-9]+' "$build/logs/$t.log" | tail -n 1 | awk '{print $2}')
  if [ "$rc" = 0 ]; then
    printf '%-12s %6ss  %12s executions  cov %s  ok\n' "$t" "$secs" "${execs:-?}" "${cov:-?}"
  else
    printf '%-12s FAILED (status %s): see %s and %s\n' "$t" "$rc" "$build/logs/$t.log" \
      "$build/artifacts/$t/"
    grep -m 3 -E 'ERROR|fuzz check failed|runtime error' "$build/logs/$t.log" | sed 's/^/    /'
    fail=1
  fi
done
exit $fail
