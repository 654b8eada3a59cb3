#!/usr/bin/env python3
"""cluster_timeline.py -o OUT.svg NAME JOBCOMP [NAME JOBCOMP ...]

A timeline of SLURM runs from their job completion records (slurmctld's
jobcomp/filetxt lines, "JobId=... Name=... StartTime=... EndTime=...
SubmitTime=..."): one panel per run, one line per job from its start to
its end, jobs in order of start, coloured by the rule or group in the
Snakemake job name (snakejob_<rule>_<id>). Prints per run the jobs, the
wall time from the first submission to the last end, and the mean and the
longest time a job ran. Plain SVG; Python 3 standard library only.
"""

import argparse
import datetime
import re

COLORS = {"sample": "#1f77b4", "fragpull": "#1f77b4", "varpin": "#d62728", "dimcase": "#2ca02c",
          "coords": "#7f7f7f", "sample_done": "#17becf", "depth": "#ff7f0e", "cohort": "#9467bd",
          "cohort_tabix": "#8c564b"}
W, ML, MR, PANEL_GAP, MT = 640, 60, 20, 50, 30


def when(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S").timestamp()


def load(path):
    """[(submit, start, end, kind)] of one jobcomp file."""
    jobs = []
    for line in open(path):
        f = dict(re.findall(r"(\w+)=(\S*)", line))
        if "StartTime" not in f:
            continue
        name = f.get("Name", "")
        kind = re.sub(r"^snakejob_", "", name).rsplit("_", 1)[0]
        kind = "sample" if kind.startswith("sample_S") else kind
        jobs.append((when(f["SubmitTime"]), when(f["StartTime"]), when(f["EndTime"]), kind))
    return sorted(jobs, key=lambda j: (j[1], j[2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", required=True)
    ap.add_argument("runs", nargs="+")
    a = ap.parse_args()
    runs = [(a.runs[i], load(a.runs[i + 1])) for i in range(0, len(a.runs), 2)]
    span = max(max(j[2] for j in js) - min(j[0] for j in js) for _, js in runs) or 1
    row = 1.0 if max(len(js) for _, js in runs) > 300 else 2.0
    out, y = [], MT
    for name, js in runs:
        t0 = min(j[0] for j in js)
        wall = max(j[2] for j in js) - t0
        ran = [j[2] - j[1] for j in js]
        summary = (f"{name}: {len(js)} jobs, {wall:.0f} s wall, job run time mean "
                   f"{sum(ran) / len(ran):.1f} s, longest {max(ran):.0f} s")
        print(summary)
        out.append(f'<text x="{ML}" y="{y - 8}" font-size="12">{summary}</text>')
        for k, (_, s, e, kind) in enumerate(js):
            x0 = ML + (s - t0) / span * (W - ML - MR)
            x1 = ML + (max(e, s + 0.5) - t0) / span * (W - ML - MR)
            out.append(f'<line x1="{x0:.1f}" y1="{y + k * row:.1f}" x2="{x1:.1f}" y2="{y + k * row:.1f}" '
                       f'stroke="{COLORS.get(kind, "#000")}" stroke-width="{row}"/>')
        y += len(js) * row + PANEL_GAP
    step = next(s for s in (10, 30, 60, 120, 300, 600, 1200) if span / s <= 10)
    ticks = "".join(
        f'<line x1="{ML + t / span * (W - ML - MR):.1f}" y1="{MT - 4}" '
        f'x2="{ML + t / span * (W - ML - MR):.1f}" y2="{y - PANEL_GAP}" stroke="#ddd"/>'
        f'<text x="{ML + t / span * (W - ML - MR):.1f}" y="{y - PANEL_GAP + 14}" font-size="10" '
        f'text-anchor="middle">{t} s</text>' for t in range(0, int(span) + 1, step))
    legend = "".join(f'<text x="{ML + 90 * i}" y="{y - PANEL_GAP + 32}" font-size="10" fill="{c}">{k}</text>'
                     for i, (k, c) in enumerate((k, COLORS[k]) for k in
                                                ("sample", "varpin", "dimcase", "depth", "cohort")))
    h = y - PANEL_GAP + 44
    with open(a.o, "w") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{h:.0f}" '
                f'font-family="sans-serif"><rect width="100%" height="100%" fill="white"/>'
                + ticks + "".join(out) + legend + "</svg>\n")


if __name__ == "__main__":
    main()
