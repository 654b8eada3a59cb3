#!/usr/bin/env python3
"""chart.py -o OUT.svg DATADIR DATADIR DATADIR -- time against input size.

Reads the results of bench/run.sh at several scales (one data directory
each) and draws one panel per tool: the median time of the tool, of each
peer and of `cat` of the tool's inputs against the size of the tool's two
input files, both axes logarithmic. Plain SVG written by hand; Python 3
standard library only.
"""

import argparse
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402  (the loader of run.sh's results)

TOOLS = ["fragpull", "dimcase", "varpin"]
LABEL = {
    "fragpull": "fragpull", "samtools_faidx": "samtools faidx -r",
    "bedtools_getfasta": "bedtools getfasta -split", "fragpull_cat": "cat (inputs)",
    "dimcase": "dimcase", "seqtk_mask": "seqtk seq -l0 -M",
    "bedtools_maskfasta": "bedtools maskfasta -soft", "dimcase_cat": "cat (inputs)",
    "varpin": "varpin", "varpin_awk": "awk script", "varpin_cat": "cat (inputs)",
}
COLOR = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#393b79"]
PW, PH = 330, 260            # panel plot area
ML, MT, MB, GAP = 62, 40, 132, 40


def label(name):
    """The legend of a series: our tools with their thread count."""
    m = re.fullmatch(r"(varpin|fragpull|dimcase)(?:_t(\d+))?", name)
    if m:
        return f"{m.group(1)} -@ {m.group(2) or 1}"
    m = re.fullmatch(r"(varpin|fragpull|dimcase)_(bam|plainout|bgzfout)", name)
    if m:
        what = {"bam": "on the BAM", "plainout": "-o plain file", "bgzfout": "-o BGZF file"}
        return f"{m.group(1)} {what[m.group(2)]}"
    return LABEL.get(name, name)


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def log_range(vals):
    lo = math.floor(math.log10(min(vals)))
    hi = math.ceil(math.log10(max(vals)))
    return lo, max(hi, lo + 1)


def fmt(e):
    v = 10.0 ** e
    return f"{v:g}" if 1e-3 <= v < 1e5 else f"1e{e}"


def panel(out, x0, tool, runs):
    series = []   # (name, [(MB, seconds)])
    for r in runs:
        for j in r["rows"]:
            if j["tool"] != tool or j["role"] == "limit" and not j["name"].endswith("_cat"):
                continue
            pt = (j["jobin"] / 1e6, j["median"])
            for name, pts in series:
                if name == j["name"]:
                    pts.append(pt)
                    break
            else:
                series.append((j["name"], [pt]))
    if not series:
        return 0
    series.sort(key=lambda s: (s[0] != tool, s[0].endswith("_cat"), s[0]))
    xs = [p[0] for _, pts in series for p in pts]
    ys = [p[1] for _, pts in series for p in pts]
    xl, xh = log_range(xs)
    yl, yh = log_range(ys)
    X = lambda v: x0 + ML + (math.log10(v) - xl) / (xh - xl) * PW
    Y = lambda v: MT + PH - (math.log10(v) - yl) / (yh - yl) * PH
    out.append(f'<text x="{x0 + ML + PW / 2}" y="{MT - 14}" text-anchor="middle" '
               f'font-size="15" font-weight="bold">{esc(tool)}</text>')
    out.append(f'<rect x="{x0 + ML}" y="{MT}" width="{PW}" height="{PH}" fill="none" stroke="#444"/>')
    for e in range(xl, xh + 1):
        x = X(10.0 ** e)
        out.append(f'<line x1="{x:.1f}" y1="{MT}" x2="{x:.1f}" y2="{MT + PH}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{MT + PH + 16}" text-anchor="middle" font-size="11">{fmt(e)}</text>')
    for e in range(yl, yh + 1):
        y = Y(10.0 ** e)
        out.append(f'<line x1="{x0 + ML}" y1="{y:.1f}" x2="{x0 + ML + PW}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{x0 + ML - 6}" y="{y + 4:.1f}" text-anchor="end" font-size="11">{fmt(e)}</text>')
    out.append(f'<text x="{x0 + ML + PW / 2}" y="{MT + PH + 34}" text-anchor="middle" font-size="12">'
               f'input size of {esc(tool)} (MB)</text>')
    out.append(f'<text x="{x0 + 16}" y="{MT + PH / 2}" text-anchor="middle" font-size="12" '
               f'transform="rotate(-90 {x0 + 16} {MT + PH / 2})">median time (s)</text>')
    for k, (name, pts) in enumerate(series):
        col = COLOR[k % len(COLOR)] if not name.endswith("_cat") else "#7f7f7f"
        wid = 3 if name == tool else 1.6
        dash = ' stroke-dasharray="5,4"' if name.endswith("_cat") else ""
        pts.sort()
        path = " ".join(f"{X(a):.1f},{Y(b):.1f}" for a, b in pts)
        out.append(f'<polyline points="{path}" fill="none" stroke="{col}" stroke-width="{wid}"{dash}/>')
        for a, b in pts:
            out.append(f'<circle cx="{X(a):.1f}" cy="{Y(b):.1f}" r="3.2" fill="{col}"/>')
        ly = MT + PH + 56 + 17 * k
        out.append(f'<line x1="{x0 + ML}" y1="{ly - 4}" x2="{x0 + ML + 26}" y2="{ly - 4}" '
                   f'stroke="{col}" stroke-width="{wid}"{dash}/>')
        out.append(f'<text x="{x0 + ML + 32}" y="{ly}" font-size="12">{esc(label(name))}</text>')
    return len(series)


def main():
    ap = argparse.ArgumentParser(description="SVG chart of bench/run.sh results at several scales.")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("datadirs", nargs="+")
    a = ap.parse_args()
    runs = [report.load(os.path.abspath(d)) for d in a.datadirs]
    width = len(TOOLS) * (ML + PW + GAP) + 10
    body = []
    most = max(panel(body, i * (ML + PW + GAP), tool, runs) for i, tool in enumerate(TOOLS))
    # The legends sit below the panels, 17 px a line: the canvas holds the
    # longest of them and the footnote.
    height = max(MT + PH + MB, MT + PH + 56 + 17 * most + 14)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
           f'<rect width="{width}" height="{height}" fill="white"/>'] + body
    scales = ", ".join(r["man"]["scale"] for r in runs)
    out.append(f'<text x="{width - 8}" y="{height - 8}" text-anchor="end" font-size="10" fill="#666">'
               f'scales {esc(scales)}; medians of hyperfine runs, warm page cache</text>')
    out.append("</svg>")
    with open(a.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
