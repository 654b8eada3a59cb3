#!/usr/bin/env bash
# profile.sh DATADIR -- where each tool's time goes, on a bench/run.sh data set.
#
#   bash bench/profile.sh build-bench/data-large    # perf, when it works here
#   TOOL=callgrind bash bench/profile.sh build-bench/data-small
#
# Builds the tools in Release with debug information into BUILD_DIR (default
# build-bench-prof) and runs each of varpin, fragpull and dimcase once on
# the data set under `perf record -e cpu-clock` (user and kernel time; needs
# perf and perf_event_paranoid <= 2), or under valgrind's callgrind when
# TOOL=callgrind or perf is missing (instruction counts, user space only; use
# a small data set). Prints the top TOP functions (default 15) per tool and
# keeps the raw profiles in BUILD_DIR/profiles/.
set -euo pipefail
D=$(cd "${1:?usage: profile.sh DATADIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench-prof}
TOP=${TOP:-15}
TOOL=${TOOL:-perf}
command -v perf >/dev/null || TOOL=callgrind
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target varpin fragpull dimcase >/dev/null
P=$BUILD/profiles
mkdir -p "$P"
cd "$P"   # varpin writes its table file here
run() {  # run NAME ARGS...
    local name=$1
    shift
    echo "### $name ($TOOL, $(basename "$D"))"
    echo
    echo '```'
    if [ "$TOOL" = perf ]; then
        perf record -q -e cpu-clock -F 2000 -o "$P/$name.perf" "$@" >/dev/null 2>"$P/$name.err"
        perf report -i "$P/$name.perf" --no-children --sort sym 2>/dev/null |
            grep -v '^#' | grep -v '^$' | head -"$TOP" | cut -c1-120 || true
    else
        valgrind --tool=callgrind --callgrind-out-file="$P/$name.callgrind" "$@" >/dev/null 2>"$P/$name.err"
        callgrind_annotate --inclusive=no "$P/$name.callgrind" 2>/dev/null |
            grep -E '^ *[0-9,]+ \( *[0-9.]+%\)  ' | grep -v 'PROGRAM TOTALS' | head -"$TOP" |
            sed -E 's/^( *[0-9,]+ \( *[0-9.]+%\)  )([^:]*):([^(]*).*$/\1\3  [\2]/; s/ \[[^]]*\]  \[/  [/' | cut -c1-120 || true
    fi
    echo '```'
    echo
}
run fragpull "$BUILD/bin/fragpull" "$D/genome.fa" "$D/coords.tsv"
run dimcase "$BUILD/bin/dimcase" "$D/lowqual.vcf" "$D/genome.fa"
run varpin "$BUILD/bin/varpin" "$D/align.tsv" "$D/footprint.vcf"
