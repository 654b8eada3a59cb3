#!/usr/bin/env python3
"""paired.py BASE_BIN NEW_BIN DATADIR [PAIRS] -- the three tools of two
builds on one data set (bench/gen_data.py), run in pairs one after the
other, alternating which goes first, so that a shared machine's drift falls
on both alike: at each -@ of THREADS (default "1 8"), and at the last count
also fragpull and varpin on reads.bam and each tool writing BGZF (-o x.gz).
Prints per run the median wall and CPU times and the median of the per-pair
ratios new / base. Nothing is written into DATADIR."""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

base, new, data = (os.path.abspath(a) for a in sys.argv[1:4])
pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 30
inputs = {"fragpull": ["genome.fa", "coords.tsv"], "dimcase": ["lowqual.vcf", "genome.fa"],
          "varpin": ["align.tsv", "footprint.vcf"]}
threads = os.environ.get("THREADS", "1 8").split()
jobs = {}
for t in threads:
    for tool, args in inputs.items():
        jobs[f"{tool} -@ {t}"] = (tool, ["-@", t] + args)
last = threads[-1]
if os.path.exists(os.path.join(data, "reads.bam")):
    jobs[f"fragpull -@ {last} reads.bam"] = ("fragpull", ["-@", last, "genome.fa", "reads.bam"])
    jobs[f"varpin -@ {last} reads.bam"] = ("varpin", ["-@", last, "reads.bam", "footprint.vcf"])
for tool, args in inputs.items():
    out = "paired.tsv.gz" if tool == "varpin" else "paired.fa.gz"
    jobs[f"{tool} -@ {last} -o {out}"] = (tool, ["-@", last, "-o", out] + args)
# The runs' own files (varpin's table, the -o outputs) go to a scratch
# directory, the inputs are named by their paths in DATADIR.
scratch = tempfile.mkdtemp(prefix="paired.")
for name, (tool, args) in jobs.items():
    jobs[name] = (tool, [os.path.join(data, a) if os.path.isfile(os.path.join(data, a)) else a
                         for a in args])
os.chdir(scratch)
null = open(os.devnull, "w")


def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=null, stderr=null, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


for name, (tool, args) in jobs.items():
    cmds = {"base": [os.path.join(base, tool)] + args, "new": [os.path.join(new, tool)] + args}
    for _ in range(2):  # warm-up
        run(cmds["base"]), run(cmds["new"])
    wall = {"base": [], "new": []}
    cpu = {"base": [], "new": []}
    for i in range(pairs):
        for k in ("base", "new") if i % 2 == 0 else ("new", "base"):
            w, c = run(cmds[k])
            wall[k].append(w)
            cpu[k].append(c)
    ratio = statistics.median(n / b for b, n in zip(wall["base"], wall["new"]))
    print(f"{name}: wall median base {statistics.median(wall['base']):.3f} s, "
          f"new {statistics.median(wall['new']):.3f} s; CPU median base "
          f"{statistics.median(cpu['base']):.3f} s, new {statistics.median(cpu['new']):.3f} s; "
          f"median ratio new/base {ratio:.3f} over {pairs} pairs", flush=True)

shutil.rmtree(scratch)
