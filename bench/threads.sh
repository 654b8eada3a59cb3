#!/usr/bin/env bash
# threads.sh DATADIR [THREADS...] -- fragpull at several thread counts (-@),
# side by side in one hyperfine run with cat of its two inputs and
# samtools faidx -r (index built beforehand, not timed), then the peak RSS
# of each under /usr/bin/time -v. DATADIR holds a data set of
# bench/gen_data.py (genome.fa, coords.tsv, regions.txt). THREADS defaults
# to 1 2 8. Every thread count's output is checked against -@ 1's first.
#
# Environment: RUNS (default 10), WARMUP (2), BUILD_DIR (build-bench).
# Writes DATADIR/results-threads/: threads.json (hyperfine), rss.tsv.
set -euo pipefail
D=$(cd "${1:?usage: threads.sh DATADIR [THREADS...]}" && pwd)
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 8)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF > /dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fragpull > /dev/null
F=$BUILD/bin/fragpull
R=$D/results-threads
mkdir -p "$R"
cd "$D"
command -v samtools > /dev/null && [ ! -s genome.fa.fai ] && samtools faidx genome.fa

want=$("$F" -@ 1 genome.fa coords.tsv | sha256sum)
for n in "${counts[@]}"; do
  [ "$("$F" -@ "$n" genome.fa coords.tsv | sha256sum)" = "$want" ] ||
    { echo "threads.sh: -@ $n gives other bytes than -@ 1" >&2; exit 1; }
done

cmds=("cat genome.fa coords.tsv")
for n in "${counts[@]}"; do cmds+=("$F -@ $n genome.fa coords.tsv"); done
command -v samtools > /dev/null && cmds+=("samtools faidx genome.fa -r regions.txt")
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup "$WARMUP" --runs "$RUNS" --output=null --style basic \
  --export-json "$R/threads.json" "${cmds[@]}"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

printf 'command\tpeak_rss_kib\n' > "$R/rss.tsv"
for c in "${cmds[@]}"; do
  /usr/bin/time -f "%M" -o "$R/rss.one" sh -c "$c > /dev/null"
  printf '%s\t%s\n' "$c" "$(cat "$R/rss.one")" >> "$R/rss.tsv"
done
rm -f "$R/rss.one"
python3 - "$R/threads.json" "$R/rss.tsv" <<'EOF'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
rss = dict(line.rstrip("\n").split("\t") for line in list(open(sys.argv[2]))[1:])
cat = next(r["median"] for r in res if r["command"].startswith("cat "))
print("| command | median s | min–max s | × cat | peak RSS MiB |")
print("|---|---:|---:|---:|---:|")
for r in res:
    c = r["command"]
    print(f"| `{c.split('/')[-1]}` | {r['median']:.3f} | {min(r['times']):.3f}–{max(r['times']):.3f} "
          f"| {r['median'] / cat:.2f} | {int(rss[c]) / 1024:.1f} |")
EOF
