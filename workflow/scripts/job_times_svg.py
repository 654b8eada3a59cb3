#!/usr/bin/env python3
"""job_times_svg.py -o OUT.svg RESULTS [--title TEXT] [--note TEXT]

Draws the per-job wall times of one workflow run from its benchmark files
(RESULTS/benchmarks/<rule>/<sample>.tsv and RESULTS/benchmarks/cohort*.tsv,
written by Snakemake's benchmark: directive): one bar per job, grouped by
sample, coloured by rule, each labelled with its seconds. (Peak memory is
left out: Snakemake samples it too seldom for jobs of a second or less.)
Plain SVG written by hand, as bench/chart.py does; Python 3 standard
library only.
"""

import argparse
import csv
import glob
import os

RULES = ["coords", "fragpull", "varpin", "dimcase", "depth", "cohort", "cohort_tabix"]
SAMPLE_RULES = RULES[:5]
COLOR = {"coords": "#7f7f7f", "fragpull": "#1f77b4", "varpin": "#d62728",
         "dimcase": "#2ca02c", "depth": "#ff7f0e", "cohort": "#9467bd", "cohort_tabix": "#8c564b"}
BAR, GAP, GROUP = 16, 4, 14      # bar height, space between bars and groups
ML, MR, MT, MB = 150, 80, 40, 56
PW = 480                          # plot width


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def read_benchmark(path):
    """Wall seconds of the first row of a benchmark file."""
    with open(path, newline="") as f:
        return float(next(csv.DictReader(f, delimiter="\t"))["s"])


def load(results):
    """[(sample, rule, seconds)] in sample order, then rule order."""
    jobs = []
    bench = os.path.join(results, "benchmarks")
    for rule in SAMPLE_RULES:
        for path in glob.glob(os.path.join(bench, rule, "*.tsv")):
            sample = os.path.basename(path)[:-4]
            jobs.append((sample, rule, read_benchmark(path)))
    for rule in RULES[len(SAMPLE_RULES):]:
        path = os.path.join(bench, f"{rule}.tsv")
        if os.path.exists(path):
            jobs.append(("cohort", rule, read_benchmark(path)))
    samples = sorted({j[0] for j in jobs if j[0] != "cohort"}, key=lambda s: (len(s), s))
    order = {s: i for i, s in enumerate(samples + ["cohort"])}
    jobs.sort(key=lambda j: (order[j[0]], RULES.index(j[1])))
    return jobs


def nice_step(top):
    for step in (0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600):
        if top / step <= 8:
            return step
    return 1200


def draw(jobs, title, note):
    top = max(j[2] for j in jobs) or 1.0
    step = nice_step(top)
    ticks = int(top / step) + 1
    xmax = ticks * step
    rows, y, last = [], MT, None
    for j in jobs:
        if last is not None and j[0] != last:
            y += GROUP
        rows.append((y, j))
        y += BAR + GAP
        last = j[0]
    height = y + MB
    width = ML + PW + MR
    X = lambda v: ML + v / xmax * PW
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="{MT - 18}" text-anchor="middle" font-size="15" '
           f'font-weight="bold">{esc(title)}</text>']
    for k in range(ticks + 1):
        x = X(k * step)
        out.append(f'<line x1="{x:.1f}" y1="{MT - 4}" x2="{x:.1f}" y2="{y - GAP}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{y + 12}" text-anchor="middle" font-size="11">{k * step:g}</text>')
    out.append(f'<text x="{ML + PW / 2}" y="{y + 32}" text-anchor="middle" font-size="12">'
               f'wall time of the job (s), from its benchmark file</text>')
    for by, (sample, rule, sec) in rows:
        label = f"{sample} {rule}" if sample != "cohort" else {
            "cohort": "cohort table", "cohort_tabix": "cohort tabix"}[rule]
        out.append(f'<text x="{ML - 6}" y="{by + BAR - 4}" text-anchor="end" font-size="12">{esc(label)}</text>')
        out.append(f'<rect x="{ML}" y="{by}" width="{max(X(sec) - ML, 1):.1f}" height="{BAR}" '
                   f'fill="{COLOR[rule]}"/>')
        out.append(f'<text x="{X(sec) + 5:.1f}" y="{by + BAR - 4}" font-size="11">{sec:.3f} s</text>')
    if note:
        out.append(f'<text x="{width - 8}" y="{height - 8}" text-anchor="end" font-size="10" '
                   f'fill="#666">{esc(note)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description="SVG chart of a workflow run's per-job times.")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--title", default="Per-job wall time of a local workflow run")
    ap.add_argument("--note", default="", help="a line of small print at the foot")
    ap.add_argument("results")
    a = ap.parse_args()
    jobs = load(a.results)
    if not jobs:
        raise SystemExit(f"job_times_svg.py: no benchmark files under {a.results}/benchmarks")
    with open(a.output, "w") as f:
        f.write(draw(jobs, a.title, a.note))


if __name__ == "__main__":
    main()
