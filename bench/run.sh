#!/usr/bin/env bash
# run.sh SCALE [DATADIR] -- times varpin, fragpull and dimcase against the
# general tools that do the same jobs, on the same generated data, in one run.
#
#   bash bench/run.sh small                       # data in build-bench/data-small
#   bash bench/run.sh large /data/bench-large     # data where you want it
#   INSTALL_PEERS=1 bash bench/run.sh medium      # apt-get the peers first
#
# SCALE is tiny, small, medium, large or human (bench/gen_data.py; large is a
# 305 MB genome and ~1.1 GB of data in all, human a 3.1 Gbp genome and
# ~11 GB). The data is generated when DATADIR has none of that scale. The
# project is built in Release into BUILD_DIR.
#
# Peers, installed for the benchmark only (never needed to build or test):
#   apt-get install -y hyperfine bedtools samtools seqtk time
# hyperfine and GNU time are required; each of bedtools, samtools and seqtk
# is timed when it is installed. awk, cat and wc are always there.
#
#   fragpull genome.fa coords.tsv      vs samtools faidx genome.fa -r regions.txt
#                                         (index built beforehand, not timed)
#                                      vs bedtools getfasta -split -nameOnly
#   dimcase lowqual.vcf genome.fa      vs seqtk seq -l0 -M lowqual.bed genome.fa
#                                      vs bedtools maskfasta -soft
#   varpin align.tsv footprint.vcf     vs awk -f bench/varpin.awk
#   and for each job cat and wc -l of the job's own two input files.
#
# Before timing, every tool's output is compared with the peers' where the
# jobs coincide (results in RESULTS/checks.tsv). Timing: hyperfine, WARMUP
# warm-up runs (warm page cache) and RUNS timed runs (median reported), then
# one more run under /usr/bin/time -v for the peak RSS (the peers: their
# timed runs go under it, PEER_RUNS of them). Outputs go to
# /dev/null; varpin and the awk script write their table files.
#
# Our tools are timed at each -@ of THREADS (default "1 2 4 8"; 4 is what a
# run without -@ uses; a count above the core count becomes the core count);
# the peers have no threads. At the last count also: fragpull and varpin on
# a BAM of the alignment table's reads (reads.bam, made with samtools from
# align.tsv when samtools is there), and each tool writing a plain file and
# a BGZF file with -o (TOOL_plainout, TOOL_bgzfout).
#
# Environment: RUNS (default 5), WARMUP (1), PEER_RUNS (RUNS; the peers'
# timed runs, fewer at the human scale), PEER_WARMUP (WARMUP), THREADS,
# BUILD_DIR (build-bench),
# INSTALL_PEERS=1, KEEP_OUTPUTS=1 (keep the compared outputs), COMMIT=rev
# (build that commit's tree, exported with git archive, instead of the
# working tree, so that the figures belong to exactly that commit).
# Writes DATADIR/results/: one NAME.json (hyperfine) and NAME.time per
# command, jobs.tsv, checks.tsv, env.txt and report.md (bench/report.py),
# which is also printed.
set -euo pipefail

SCALE=${1:?usage: run.sh SCALE [DATADIR]   (SCALE: tiny, small, medium, large, human)}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
D=${2:-$BUILD/data-$SCALE}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
PEER_RUNS=${PEER_RUNS:-$RUNS}
PEER_WARMUP=${PEER_WARMUP:-$WARMUP}
# Thread counts of our tools; 8 becomes the core count on a smaller machine.
THREADS=${THREADS:-1 2 4 8}
cores=$(nproc)
THREADS=$(for n in $THREADS; do [ "$n" -le "$cores" ] && echo "$n" || echo "$cores"; done | awk '!seen[$0]++' | tr '\n' ' ')
THREADS=${THREADS% }
case $SCALE in tiny|small|medium|large|human) ;; *) echo "run.sh: unknown scale $SCALE" >&2; exit 2 ;; esac
[ "$RUNS" -ge 5 ] || echo "run.sh: RUNS=$RUNS; the published figures use at least 5" >&2

say() { printf '\n== %s\n' "$*" >&2; }

# ---- peers (only on request)
if [ "${INSTALL_PEERS:-0}" = 1 ]; then
    say "installing the peers"
    apt-get install -y hyperfine bedtools samtools seqtk time
fi
for t in hyperfine /usr/bin/time python3 awk cmake; do
    command -v "$t" >/dev/null || {
        echo "run.sh: $t is missing (apt-get install -y hyperfine bedtools samtools seqtk time)" >&2
        exit 1
    }
done
have() { command -v "$1" >/dev/null; }

# ---- data
mkdir -p "$D"
D=$(cd "$D" && pwd)
if ! python3 - "$D/manifest.json" "$SCALE" <<'EOF'
import json, sys
try:
    m = json.load(open(sys.argv[1]))
except OSError:
    sys.exit(1)
sys.exit(0 if m.get("scale") == sys.argv[2] and m.get("generator", "").startswith("quorvel") else 1)
EOF
then
    say "generating the $SCALE data set in $D"
    python3 "$HERE/gen_data.py" --scale "$SCALE" --outdir "$D"
fi

# ---- build (the working tree, or with COMMIT=rev that commit's tree alone)
SRC=$ROOT
if [ -n "${COMMIT:-}" ]; then
    rev=$(git -C "$ROOT" rev-parse --short "$COMMIT")
    SRC=$BUILD/src-$rev
    BUILD=$BUILD/build-$rev
    if [ ! -d "$SRC" ]; then
        mkdir -p "$SRC"
        git -C "$ROOT" archive "$rev" | tar -x -C "$SRC"
    fi
fi
say "building (Release) $SRC in $BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
B=$BUILD/bin
for t in varpin fragpull dimcase; do
    if ! cmake --build "$BUILD" -j "$(nproc)" --target "$t" >"$BUILD/build-$t.log" 2>&1; then
        echo "run.sh: $t did not build (see $BUILD/build-$t.log); its rows are left out" >&2
        rm -f "$B/$t"
    fi
done

R=$D/results
W=$R/work
rm -rf "$R"
mkdir -p "$R" "$W"
cd "$D"
if have samtools && [ ! -s genome.fa.fai ]; then samtools faidx genome.fa; fi
# The alignment table's reads as a BAM: each table line one record, with *
# for SEQ and QUAL.
if have samtools && [ ! -s reads.bam ]; then
    say "making reads.bam from align.tsv"
    { awk -F'\t' '{ printf "@SQ\tSN:%s\tLN:%s\n", $1, $2 }' genome.fa.fai
      awk -F'\t' -v OFS='\t' '{ print $1, 0, $2, $3, 60, $4, "*", 0, 0, "*", "*" }' align.tsv
    } | samtools view -b -o reads.bam -
fi

{
    echo "date	$(date -u '+%Y-%m-%d %H:%M UTC')"
    if [ -n "${COMMIT:-}" ]; then
        echo "commit	$rev (built from that commit alone)"
    else
        echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT" diff --quiet HEAD -- bin frame 2>/dev/null || echo ' (bin/ or frame/ modified)')"
    fi
    echo "nproc	$(nproc)"
    echo "cpu	$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
    echo "memory	$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "kernel	$(uname -sr)"
    echo "compiler	$(${CXX:-c++} --version 2>/dev/null | head -1)"
    echo "hyperfine	$(hyperfine --version 2>/dev/null)"
    have samtools && echo "samtools	$(samtools --version | head -1)"
    have bedtools && echo "bedtools	$(bedtools --version)"
    have seqtk && echo "seqtk	$(seqtk 2>&1 | sed -n 's/^Version: *//p')"
    echo "awk	$(readlink -f "$(command -v awk)")"
    echo "runs	$RUNS, warm-up $WARMUP (peers $PEER_RUNS, warm-up $PEER_WARMUP)"
    echo "threads	$THREADS"
    echo "load_start	$(cut -d' ' -f1-3 /proc/loadavg)"
} > "$R/env.txt"

# ---- output checks
say "checking outputs against the peers"
printf 'tool\tpeer\tresult\tdetail\n' > "$R/checks.tsv"
check() {  # check TOOL PEER OURS THEIRS
    local res detail
    if cmp -s "$3" "$4"; then
        res=same; detail="$(wc -c < "$3") bytes, sha256 $(sha256sum < "$3" | cut -c1-16)"
    else
        res=DIFFERENT; detail="$(cmp "$3" "$4" 2>&1 | head -1)"
    fi
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$res" "$detail" >> "$R/checks.tsv"
    echo "  $1 vs $2: $res ($detail)" >&2
}
peerfail() {
    echo "run.sh: $1 exited with a failure during the checks" >&2
    printf '%s\t(peer run)\tDIFFERENT\tthe peer failed\n' "$1" >> "$R/checks.tsv"
}
status() {  # status TOOL RC
    [ "$2" = 0 ] || printf '%s\t(exit status)\tDIFFERENT\texited with %s\n' "$1" "$2" >> "$R/checks.tsv"
}
join_fasta='/^>/ { if (n) printf "\n"; print; n = 1; next } { printf "%s", $0 } END { if (n) printf "\n" }'
C=$R/check
mkdir -p "$C"
if [ -x "$B/fragpull" ]; then
    rc=0; "$B/fragpull" genome.fa coords.tsv > "$C/fragpull.fa" || rc=$?
    status fragpull $rc
    if have samtools; then
        samtools faidx genome.fa -r regions.txt | awk -f "$HERE/faidx_join.awk" coords.tsv - > "$C/samtools.fa" || peerfail samtools
        check fragpull "samtools faidx -r (blocks joined)" "$C/fragpull.fa" "$C/samtools.fa"
        rm -f "$C/samtools.fa"
    fi
    if have bedtools; then
        bedtools getfasta -fi genome.fa -bed footprints.bed12 -split -nameOnly > "$C/bedtools.fa" || peerfail bedtools
        check fragpull "bedtools getfasta -split -nameOnly" "$C/fragpull.fa" "$C/bedtools.fa"
        rm -f "$C/bedtools.fa"
    fi
fi
if [ -x "$B/dimcase" ]; then
    rc=0; "$B/dimcase" lowqual.vcf genome.fa > "$C/dimcase.fa" || rc=$?
    status dimcase $rc
    if have seqtk; then
        seqtk seq -l0 -M lowqual.bed genome.fa > "$C/seqtk.fa" || peerfail seqtk
        check dimcase "seqtk seq -l0 -M" "$C/dimcase.fa" "$C/seqtk.fa"
        rm -f "$C/seqtk.fa"
    fi
    if have bedtools; then
        bedtools maskfasta -soft -fi genome.fa -bed lowqual.bed -fo /dev/stdout | awk "$join_fasta" > "$C/maskfasta.fa" || peerfail bedtools
        check dimcase "bedtools maskfasta -soft (lines joined)" "$C/dimcase.fa" "$C/maskfasta.fa"
        rm -f "$C/maskfasta.fa"
    fi
fi
if [ -x "$B/varpin" ]; then
    rc=0; (cd "$W" && "$B/varpin" "$D/align.tsv" "$D/footprint.vcf" > "$C/varpin.stdout") || rc=$?
    status varpin $rc
    LC_ALL=C sort -t_ -k1,1 -k2,2n "$W/chr_index_SNP.txt" > "$C/varpin.sorted" || true
    awk -f "$HERE/varpin.awk" align.tsv footprint.vcf | LC_ALL=C sort -t_ -k1,1 -k2,2n > "$C/awk.sorted" || peerfail awk
    check varpin "awk -f varpin.awk (both sorted)" "$C/varpin.sorted" "$C/awk.sorted"
    rm -f "$C/awk.sorted"
fi
# Every thread count gives the bytes of the run without options.
same_at() {  # same_at TOOL OUTPUT COMMAND-WITH-@T (its output on stdout)
    local n res
    for n in $THREADS; do
        if eval "${3//@T/-@ $n}" | cmp -s - "$2"; then res=same; else res=DIFFERENT; fi
        printf '%s -@ %s\t%s (no option)\t%s\t\n' "$1" "$n" "$1" "$res" >> "$R/checks.tsv"
        echo "  $1 -@ $n vs no option: $res" >&2
    done
}
[ -x "$B/fragpull" ] && same_at fragpull "$C/fragpull.fa" '"$B/fragpull" @T genome.fa coords.tsv'
[ -x "$B/dimcase" ] && same_at dimcase "$C/dimcase.fa" '"$B/dimcase" @T lowqual.vcf genome.fa'
[ -x "$B/varpin" ] && same_at varpin "$W/chr_index_SNP.txt" \
    '"$B/varpin" @T -o "$C/varpin_at.txt" align.tsv footprint.vcf > /dev/null && cat "$C/varpin_at.txt"'
[ "${KEEP_OUTPUTS:-0}" = 1 ] || rm -rf "$C"

# ---- timing
printf 'name\ttool\trole\tinputs\tcommand\n' > "$R/jobs.tsv"
job() {  # job NAME TOOL ROLE "INPUT FILES" COMMAND
    local name=$1 tool=$2 role=$3 inputs=$4 cmd=$5 runs=$RUNS warmup=$WARMUP timed
    say "$name: $cmd"
    if [ "$role" = peer ]; then
        # The peers take seconds to minutes: their peak RSS comes from the
        # timed runs themselves (GNU time adds about a millisecond).
        runs=$PEER_RUNS warmup=$PEER_WARMUP
        timed="/usr/bin/time -v -o $(printf %q "$R/$name.time") sh -c $(printf %q "$cmd")"
    else
        timed=$cmd
    fi
    if hyperfine --warmup "$warmup" --runs "$runs" --style basic \
            --command-name "$name" --export-json "$R/$name.json" "$timed" >&2 &&
       { [ "$role" = peer ] || /usr/bin/time -v -o "$R/$name.time" sh -c "$cmd"; }; then
        printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$role" "$inputs" "$cmd" >> "$R/jobs.tsv"
    else
        echo "run.sh: $name failed; left out of the table" >&2
        printf '%s\t(failed)\tDIFFERENT\t%s\n' "$name" "$cmd" >> "$R/checks.tsv"
    fi
}

FRAG_IN="genome.fa coords.tsv"
DIM_IN="lowqual.vcf genome.fa"
VAR_IN="align.tsv footprint.vcf"

# Ours at each count of THREADS: the first count's row is named for the
# tool (the one the peers are held against), the others TOOL_tN.
ours() {  # ours TOOL INPUTS COMMAND-WITH-@T
    local tool=$1 inputs=$2 cmd=$3 n name
    [ -x "$B/$tool" ] || return 0
    for n in $THREADS; do
        if [ "$n" = "${THREADS%% *}" ]; then name=$tool; else name=${tool}_t$n; fi
        job "$name" "$tool" ours "$inputs" "${cmd//@T/-@ $n}"
    done
}

ours fragpull "$FRAG_IN" "$B/fragpull @T $FRAG_IN > /dev/null"
have samtools && job samtools_faidx fragpull peer "genome.fa regions.txt" \
    "samtools faidx genome.fa -r regions.txt > /dev/null"
have bedtools && job bedtools_getfasta fragpull peer "genome.fa footprints.bed12" \
    "bedtools getfasta -fi genome.fa -bed footprints.bed12 -split -nameOnly > /dev/null"
job fragpull_cat fragpull limit "$FRAG_IN" "cat $FRAG_IN > /dev/null"
job fragpull_wc fragpull limit "$FRAG_IN" "wc -l $FRAG_IN > /dev/null"

ours dimcase "$DIM_IN" "$B/dimcase @T $DIM_IN > /dev/null"
have seqtk && job seqtk_mask dimcase peer "genome.fa lowqual.bed" \
    "seqtk seq -l0 -M lowqual.bed genome.fa > /dev/null"
have bedtools && job bedtools_maskfasta dimcase peer "genome.fa lowqual.bed" \
    "bedtools maskfasta -soft -fi genome.fa -bed lowqual.bed -fo /dev/stdout > /dev/null"
job dimcase_cat dimcase limit "$DIM_IN" "cat $DIM_IN > /dev/null"
job dimcase_wc dimcase limit "$DIM_IN" "wc -l $DIM_IN > /dev/null"

ours varpin "$VAR_IN" "cd $W && $B/varpin @T $D/align.tsv $D/footprint.vcf > /dev/null"
job varpin_awk varpin peer "$VAR_IN" "awk -f $HERE/varpin.awk $VAR_IN > $W/awk_sites.txt"
job varpin_cat varpin limit "$VAR_IN" "cat $VAR_IN > /dev/null"
job varpin_wc varpin limit "$VAR_IN" "wc -l $VAR_IN > /dev/null"

# At the last thread count: BAM input, and -o to a plain and a BGZF file.
last=${THREADS##* }
if [ -s reads.bam ]; then
    [ -x "$B/fragpull" ] && job fragpull_bam fragpull ours "genome.fa reads.bam" \
        "$B/fragpull -@ $last genome.fa reads.bam > /dev/null"
    [ -x "$B/varpin" ] && job varpin_bam varpin ours "reads.bam footprint.vcf" \
        "cd $W && $B/varpin -@ $last $D/reads.bam $D/footprint.vcf > /dev/null"
fi
for t in fragpull dimcase varpin; do
    [ -x "$B/$t" ] || continue
    case $t in
        fragpull) in=$FRAG_IN ;;
        dimcase) in=$DIM_IN ;;
        varpin) in=$VAR_IN ;;
    esac
    job "${t}_plainout" "$t" ours "$in" "$B/$t -@ $last -o $W/out.$t $in > /dev/null"
    job "${t}_bgzfout" "$t" ours "$in" "$B/$t -@ $last -o $W/out.$t.gz $in > /dev/null"
done
rm -rf "$W"
printf 'load_end\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >> "$R/env.txt"

python3 "$HERE/report.py" "$D" > "$R/report.md"
cat "$R/report.md"
