# Shared by tests/scripts/hash_flood.sh and tests/heavy/hash_flood.sh
# (sourced): flood_check N runs each tool on N names crafted to collide in
# the name hash under a fixed seed and on N random names of the same length,
# and fails a tool whose crafted run takes more than 3 times its random run
# (with FLOOD_FLOOR seconds of slack for runs too short to time). The tools
# draw their own seed, so the crafted names are no flood to them.
flood_time() {  # DIR TOOL ARGS...: wall seconds of one run, output discarded
  local dir=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  (cd "$dir" && "$@" > /dev/null 2>&1)
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
flood_check() {
  local n=$1 kind tool t_random t_crafted
  for kind in random crafted; do
    mkdir -p "$kind"
    "$bindir/flood_inputs" "$kind" "$n" "$kind" || { bad "flood_inputs $kind $n"; return; }
  done
  for tool in varpin fragpull dimcase; do
    case $tool in
      varpin) args=(align.tsv footprint.vcf) ;;
      fragpull) args=(genome.fa coords.tsv) ;;
      dimcase) args=(calls.vcf genome.fa) ;;
    esac
    t_random=$(flood_time random "$bindir/$tool" "${args[@]}")
    t_crafted=$(flood_time crafted "$bindir/$tool" "${args[@]}")
    printf '%s, %d names: random %.3f s, crafted %.3f s\n' "$tool" "$n" "$t_random" "$t_crafted"
    if [ "$(echo "$t_crafted <= 3 * $t_random + ${FLOOD_FLOOR:-0.05}" | bc -l)" = 1 ]; then ok
    else bad "$tool: crafted names took $t_crafted s against $t_random s for random names"; fi
  done
}
