#!/usr/bin/env bash
# bufsize.sh FILE -- times the frame's line reader alone (bench/linecount)
# at buffer sizes of 4 KiB to 1 MiB on FILE, with the buffer where the
# allocator puts it and placed at a page boundary (and 16 bytes past one),
# next to wc -l and cat, warm page cache, with hyperfine (RUNS timed runs
# each, default 30).
#
#   bash bench/bufsize.sh build-bench/data-large/genome.fa
#
# Builds linecount into BUILD_DIR (default build-bench-micro) with
# -DQUORVEL_BENCH=ON. Prints a markdown table of medians and mean user and
# system times; the hyperfine export is left in BUILD_DIR/bufsize.json.
set -euo pipefail
F=$(realpath "${1:?usage: bufsize.sh FILE}")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench-micro}
RUNS=${RUNS:-30}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target linecount >/dev/null
L=$BUILD/bench/linecount
cmds=()
for s in 4096 16384 65536 131072 1048576; do cmds+=("$L $s $F"); done
# the same with the buffer at a page boundary, and 16 bytes past one
for s in 4096 16384 65536 131072 1048576; do cmds+=("$L $s $F 0"); done
for s in 65536 1048576; do cmds+=("$L $s $F 16"); done
cmds+=("wc -l $F" "cat $F")
hyperfine -N --warmup 3 --runs "$RUNS" --style none --export-json "$BUILD/bufsize.json" "${cmds[@]}" >/dev/null
python3 - "$BUILD/bufsize.json" "$F" <<'EOF'
import json, statistics, sys
res = json.load(open(sys.argv[1]))["results"]
print(f"Line count of {sys.argv[2]} ({len(res[0]['times'])} runs each, warm page cache)\n")
print("| command | buffer | median ms | min ms | user ms | system ms |")
print("|---|---|---:|---:|---:|---:|")
for r in res:
    cmd = r["command"].replace(sys.argv[2], "FILE")
    cmd = cmd.split("/")[-1] if cmd.startswith("/") else cmd
    w = cmd.split()
    where = ("as allocated" if len(w) == 3 else "page boundary" if w[3] == "0"
             else f"page boundary + {w[3]}") if w[0] == "linecount" else ""
    cmd = " ".join(w[:3]) if w[0] == "linecount" else cmd
    t = r["times"]
    print(f"| `{cmd}` | {where} | {statistics.median(t) * 1e3:.1f} | {min(t) * 1e3:.1f} | "
          f"{r['user'] * 1e3:.1f} | {r['system'] * 1e3:.1f} |")
EOF
