#!/usr/bin/env bash
# Every tool gives the same standard output, standard error, exit status and
# result file at -@ 1 (one thread), 2 and 7 as without the option (the
# default count), on inputs large enough for many batches of lines (fragpull
# cuts its coordinate lines in batches of about 256 KiB, varpin reads in
# rounds of such batches) or chunks of a FASTA file (dimcase, about 512 KiB):
# sequences of several line widths, carriage returns, regions spanning whole
# sequences (some batches' records outgrow a batch's output buffer), empty
# and long lines, and more bad lines than the warning limit shows, spread
# over the batches. Once from plain files, once with the second input on
# standard input (a file), once on a real pipe (whose lines come slowly: a
# fragpull that wrote its batches early once hung there; dimcase reads a
# piped FASTA line by line, the reference that chunks put out of order would
# miss), once with -o; and fragpull's workers when standard output fails.
# Usage: thread_counts.sh BINDIR
set -u
bindir=$(cd "$1" && pwd)
. "$(dirname "$0")/lib.bash"

python3 - <<'EOF'
import random
rng = random.Random(7)
seqs = {}
with open("genome.fa", "w") as fa:
    for i, width in enumerate([60, 61, 80, 7, 1000]):
        name = f"chr{i}"
        n = rng.randint(20000, 60000)
        s = "".join(rng.choice("ACGTN") for _ in range(n))
        seqs[name] = n
        fa.write(f">{name}\n")
        end = "\r\n" if width == 61 else "\n"
        for p in range(0, n, width):
            fa.write(s[p:p + width] + end)
names = list(seqs)
with open("coords.tsv", "w") as co, open("calls.vcf", "w") as vcf, \
     open("align.tsv", "w") as al, open("footprint.vcf", "w") as fp:
    for i in range(30000):
        r = rng.random()
        name = rng.choice(names)
        n = seqs[name]
        if r < 0.01:
            co.write("\n")
        elif r < 0.02:
            co.write(f"bad{i}\t{name}\t.\t.\t0_{n + 5}\n")  # refused: a warning
        elif r < 0.025:
            co.write(f"nochr{i}\tchrZ\t.\t.\t1_5\n")
        elif r < 0.026:
            co.write(f"whole{i}\t{name}\t.\t.\t1_{n}\n")
        elif r < 0.028:  # a SAM record: a warning and a note
            co.write(f"sam{i}\t16\t{name}\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n")
        else:
            regions = []
            for _ in range(rng.randint(1, 6)):
                a = rng.randint(1, n)
                regions.append(f"{a}_{min(n, a + rng.randint(0, 300))}")
            co.write(f"r{i}\t{name}\t.\t.\t{'|'.join(regions)}\n")
        pos = rng.choice([-1, 0, n + 1, "x"]) if r < 0.02 else rng.randint(1, n)
        vcf.write(f"{name}\t{pos}\t.\tA\tC\t.\t{'LOWQUAL' if r < 0.7 else 'PASS'}\n")
        al.write(f"read{i}\t{name}\t{rng.randint(1, n)}\t{rng.randint(1, 50)}M{rng.randint(1, 900)}N{rng.randint(1, 50)}M\n")
        if r < 0.02:
            al.write(f"short{i}\n")
        fp.write(f"read{rng.randint(0, 30000)}\t{rng.randint(1, 90)}\t.\tA\tG\t.\tPASS\t"
                 f"{'AC=1;AN=2' if r < 0.5 else 'AC=1,1'}\n")
    # Records larger than a batch's output buffer holds (4 MiB): 300 whole
    # sequences in a row, a bad line and a SAM record among them.
    for i in range(300):
        name = names[i % len(names)]
        if i == 150:
            co.write(f"bigbad\t{name}\t.\t.\t2_1\n")
        elif i == 200:
            co.write(f"bigsam\t0\t{name}\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n")
        else:
            co.write(f"big{i}\t{name}\t.\t.\t1_{seqs[name]}|1_{seqs[name]}\n")
# dimcase cuts a mapped FASTA file into chunks of about 512 KiB: 15 MB of
# records of many sizes (a few spanning several chunks), names that head
# records far apart, sequence lines before the first header and after ">"
# alone, ragged and CR LF lines, lines longer than 64 KiB, and sites past
# the ends, before the first base and not numbers, more than are shown.
rng = random.Random(11)
names = [f"s{i}" for i in range(400)]
with open("masks.fa", "w", newline="") as fa, open("masks.vcf", "w") as vcf:
    fa.write("ACGT\nACGT\n")
    length = {}
    for r in range(2500):
        u = rng.random()
        name = "" if u < 0.01 else rng.choice(names)
        fa.write(f">{name}\n" if u > 0.05 else f">{name}\r\n")
        n = rng.choice([0, 1, 50, 600, 3000, 6000]) if u < 0.995 else rng.randint(300000, 900000)
        width = rng.choice([60, 60, 61, 80, 7, 100000])
        end = "\r\n" if width == 61 else "\n"
        s = "".join(rng.choice("ACGTNacgt") for _ in range(min(n, 4096)))
        s = (s * (n // max(1, len(s)) + 1))[:n]
        for p in range(0, n, width):
            line = s[p:p + width]
            if rng.random() < 0.002:
                line = line[:len(line) // 2]  # ragged
            fa.write(line + end)
            length[name] = length.get(name, 0) + len(line)
        if rng.random() < 0.02:
            fa.write("\n")
    for name in names:
        for k in range(rng.randint(0, 12)):
            n = length.get(name, 0)
            pos = rng.choice([0, "x", n + 1, n + 500]) if k == 0 else rng.randint(1, max(1, n))
            vcf.write(f"{name}\t{pos}\t.\tA\tC\t.\tLOWQUAL\n")
        if rng.random() < 0.05:
            vcf.write(f"x{name}\t1\t.\tA\tC\t.\tLOWQUAL\n")  # heads no record: a note
EOF

# varpin's inputs, read in rounds of batches of about 256 KiB (at -@ 2, 2 MiB
# a round; at -@ 7, 7 MiB): read names that come back in the same batch, a
# few batches later and many rounds later with another chromosome and
# start (the last line wins), a few hundred sites that the variants of
# thousands of reads hit all over the VCF (their alleles in the order first
# seen), long CIGARs (each worker's projector), reads not in the table, and
# bad lines of both inputs over the warning limit.
python3 - <<'EOF2'
import random
rng = random.Random(11)
reads = 60000
with open("reads.tsv", "w") as al:
    for i in range(240000):
        if i % 2000 == 7:
            al.write(f"bad{i}\tchr1\n")
        if i % 4999 == 100:  # a SAM record: a note
            al.write(f"sam{i}\t0\tchr1\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n")
        r = rng.random()
        name = i % reads if r < 0.6 else max(0, i - rng.randint(1, 40000)) % reads
        if rng.random() < 0.03:
            cigar = "".join(f"{rng.randint(1, 9)}{rng.choice('MMMIDN')}" for _ in range(40))
        else:
            cigar = rng.choice(["30M", "10M100N20M", "5S25M"])
        al.write(f"q{name}\tchr{rng.randint(0, 3)}\t{rng.randint(1, 40) * 10}\t{cigar}\n")
with open("variants.vcf", "w") as fp:
    fp.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\n")
    for j in range(400000):
        name = rng.randint(0, reads + 500)
        pos = rng.randint(1, 30)
        ref, a1, a2 = (rng.choice(["A", "C", "G", "T", "GA"]) for _ in range(3))
        if j % 3000 == 11:
            fp.write(f"q{name}\t{pos}\tAC=1;AN=2\n")  # kept, too few fields: a warning
        elif j % 5 == 0:
            fp.write(f"q{name}\t{pos}\t.\t{ref}\t{a1},{a2}\t.\tPASS\tAC=1,1\n")
        elif j % 23 == 0:
            fp.write(f"q{name}\t{pos}\t.\t{ref}\t{a1}\t.\tLOWQUAL\tAC=1;AN=2\n")
        elif j % 1009 == 13:  # GATK's INFO order: a note
            fp.write(f"q{name}\t{pos}\t.\t{ref}\t{a1}\t.\tPASS\tAC=1;AF=0.500;AN=2\n")
        else:
            fp.write(f"q{name}\t{pos}\t.\t{ref}\t{a1}\t.\tPASS\tAC=1;AN=2\n")
EOF2

# tool | input 1 | input 2 | notes (which must be the same at every count too)
runs=("fragpull genome.fa coords.tsv 1" "dimcase calls.vcf genome.fa 0"
      "dimcase masks.vcf masks.fa 1" "varpin align.tsv footprint.vcf 1"
      "varpin reads.tsv variants.vcf 4")
for run in "${runs[@]}"; do
  set -- $run
  tool=$1 a=$2 b=$3 notes=$4
  rm -rf want && mkdir want && (cd want && "$bindir/$tool" "../$a" "../$b" > out 2> err; echo $? > status)
  [ "$(cat want/status)" = 1 ] && ok || bad "$tool: status $(cat want/status), want 1 (bad lines)"
  grep -q 'further warnings are counted' want/err && ok || bad "$tool: fewer than 100 warnings"
  [ "$(grep -c ": note: " want/err)" = "$notes" ] && ok ||
    bad "$tool $a: $(grep -c ": note: " want/err) notes, want $notes"
  for threads in 1 2 7; do
    for how in files pipe stream output; do
      failed_before=$fail
      rm -rf got && mkdir got
      (
        cd got || exit
        case $how in
          files) "$bindir/$tool" -@ $threads "../$a" "../$b" > out 2> err ;;
          pipe) "$bindir/$tool" --threads=$threads "../$a" - < "../$b" > out 2> err ;;
          # A real pipe, whose lines come in as they are written (dimcase
          # reads its FASTA line by line then, not in chunks).
          stream) cat "../$b" | timeout 120 "$bindir/$tool" -@ $threads "../$a" - > out 2> err ;;
          output) "$bindir/$tool" -@$threads -o result "../$a" "../$b" > out 2> err ;;
        esac
        echo $? > status
      )
      case $how in pipe | stream) sed -i -e "s|^$tool: -:|$tool: ../$b:|" -e "s|first at -:|first at ../$b:|" got/err ;; esac
      if [ $how = output ]; then
        if [ $tool = varpin ]; then cmp -s want/chr_index_SNP.txt got/result || bad "$tool -@ $threads -o: result differs"
        else cmp -s want/out got/result || bad "$tool -@ $threads -o: result differs"; fi
        [ $tool = varpin ] && { cmp -s want/out got/out || bad "$tool -@ $threads -o: stdout differs"; }
      else
        cmp -s want/out got/out || bad "$tool -@ $threads, $how: stdout differs"
      fi
      cmp -s want/err got/err || bad "$tool -@ $threads, $how: stderr differs"
      cmp -s want/status got/status || bad "$tool -@ $threads, $how: status $(cat got/status)"
      if [ $tool = varpin ] && [ $how != output ]; then
        cmp -s want/chr_index_SNP.txt got/chr_index_SNP.txt || bad "$tool -@ $threads, $how: table differs"
      fi
      [ $fail = "$failed_before" ] && ok
    done
  done
done

# Standard output that fails while the workers run: the reason, status 1,
# and the workers stopped before the run ends (no crash, no hang).
if [ -w /dev/full ]; then
  for threads in 2 7; do
    "$bindir/fragpull" -@ $threads genome.fa coords.tsv > /dev/full 2> err
    status=$?
    [ $status = 1 ] && ok || bad "fragpull -@ $threads > /dev/full: status $status"
    [ "$(cat err)" = "fragpull: error writing standard output: No space left on device" ] && ok ||
      bad "fragpull -@ $threads > /dev/full: stderr '$(head -c 300 err)'"
  done
fi

echo "thread_counts: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
