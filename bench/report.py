#!/usr/bin/env python3
"""report.py DATADIR [DATADIR...] -- markdown tables from bench/run.sh results.

For one data directory: the machine, the output checks, a table of medians,
ratios, MB/s and peak memory per job, and the targets of the three tools.
For several (e.g. the small, medium and large runs): one such block each,
then the scaling of each tool's time per input megabyte across them.
Python 3 standard library only.
"""

import csv
import json
import os
import re
import sys

JOB_INPUTS = {
    "fragpull": ["genome.fa", "coords.tsv"],
    "dimcase": ["lowqual.vcf", "genome.fa"],
    "varpin": ["align.tsv", "footprint.vcf"],
}
MIB = 1 << 20


def load(d):
    """The results of one run: manifest, environment, checks and rows."""
    r = os.path.join(d, "results")
    man = json.load(open(os.path.join(d, "manifest.json")))
    env = {}
    with open(os.path.join(r, "env.txt")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("\t")
            env[k] = v
    with open(os.path.join(r, "checks.tsv")) as f:
        checks = list(csv.DictReader(f, delimiter="\t"))
    rows = []
    with open(os.path.join(r, "jobs.tsv")) as f:
        for j in csv.DictReader(f, delimiter="\t"):
            res = json.load(open(os.path.join(r, j["name"] + ".json")))["results"][0]
            text = open(os.path.join(r, j["name"] + ".time")).read()
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
            j.update(median=res["median"], lo=min(res["times"]), hi=max(res["times"]),
                     runs=len(res["times"]), rss=int(m.group(1)) * 1024 if m else None,
                     own=sum(os.path.getsize(os.path.join(d, x)) for x in j["inputs"].split()),
                     jobin=sum(os.path.getsize(os.path.join(d, x)) for x in JOB_INPUTS[j["tool"]]))
            rows.append(j)
    return dict(dir=d, man=man, env=env, checks=checks, rows=rows)


def find(run, name):
    for j in run["rows"]:
        if j["name"] == name:
            return j
    return None


def short(cmd, d):
    here = os.path.dirname(os.path.abspath(__file__))
    cmd = re.sub(r"^cd \S+ && ", "", cmd)
    cmd = cmd.replace(d + "/", "").replace(here + "/", "bench/")
    cmd = re.sub(r"\S*/bin/(varpin|fragpull|dimcase)", r"\1", cmd)
    cmd = re.sub(r" > \S+$", "", cmd)
    return cmd.replace("|", "\\|")


def ratio_text(ours, other):
    if not ours or not other:
        return "–"
    x = other["median"] / ours["median"]
    return f"{x:,.1f}× faster" if x >= 1 else f"{1 / x:,.2f}× slower"


def targets(run):
    """(tool, target, measured, met, margin) for the targets this run can test."""
    s = run["man"]["sizes"]
    out = []

    def margin(got, limit):
        if got <= limit:
            return f"{(1 - got / limit) * 100:.0f} % under the limit"
        return f"needs {(1 - limit / got) * 100:.0f} % less"

    def t(tool, what, ours, peer, factor):
        o, p = find(run, ours), find(run, peer)
        if not o or not p:
            return
        need = p["median"] / factor
        out.append((tool, what, f"{o['median']:.3f} s vs {need:.3f} s allowed "
                    f"(ours {ratio_text(o, p)})", o["median"] <= need, margin(o["median"], need)))

    def mem(tool, what, ours, limit):
        o = find(run, ours)
        if not o or o["rss"] is None:
            return
        out.append((tool, what, f"{o['rss'] / MIB:,.0f} MiB vs {limit / MIB:,.0f} MiB allowed",
                    o["rss"] <= limit, margin(o["rss"], limit)))

    def cat(tool, ours, label, factor):
        o, c = find(run, ours), find(run, tool + "_cat")
        if not o or not c:
            return
        out.append((tool, f"{label} ≤ {factor:g} × cat of its two inputs",
                    f"{o['median']:.3f} s = {o['median'] / c['median']:.2f} × cat ({c['median']:.3f} s)",
                    o["median"] <= factor * c["median"], margin(o["median"], factor * c["median"])))

    def speedup(tool, n, factor):
        one, o = find(run, tool), find(run, f"{tool}_t{n}")
        if not one or not o:
            return
        x = one["median"] / o["median"]
        out.append((tool, f"`-@ {n}` ≥ {factor:g} × faster than `-@ 1`",
                    f"{o['median']:.3f} s vs {one['median']:.3f} s: {x:.2f} ×", x >= factor,
                    f"{(x / factor - 1) * 100:.0f} % over" if x >= factor
                    else f"needs {(factor / x - 1) * 100:.0f} % more"))

    counts = run["env"].get("threads", "1").split()
    many = counts[-1] if len(counts) > 1 else None
    base = {"fragpull": 1.2 * s["genome.fa"] + 64 * MIB,
            "dimcase": 1.1 * s["genome.fa"] + 64 * MIB,
            "varpin": 2 * s["align.tsv"]}
    what = {"fragpull": "1.2 × FASTA + 64 MiB", "dimcase": "1.1 × FASTA + 64 MiB",
            "varpin": "2 × alignment table"}
    at_one = {"fragpull": 5, "dimcase": 2.5, "varpin": 12}
    at_many = {"fragpull": 1.5, "dimcase": 1.5, "varpin": 4}
    t("fragpull", "≤ 1/5 of samtools faidx -r", "fragpull", "samtools_faidx", 5)
    t("fragpull", "≤ 1/20 of bedtools getfasta -split", "fragpull", "bedtools_getfasta", 20)
    t("dimcase", "≤ 1/2 of seqtk seq -l0 -M", "dimcase", "seqtk_mask", 2)
    t("varpin", "≤ 1/30 of the awk script", "varpin", "varpin_awk", 30)
    for tool in ("fragpull", "dimcase", "varpin"):
        cat(tool, tool, "`-@ 1`", at_one[tool])
        if many:
            cat(tool, f"{tool}_t{many}", f"`-@ {many}`", at_many[tool])
        if tool != "dimcase" and "2" in counts:
            speedup(tool, 2, 1.6)
        mem(tool, f"`-@ 1` peak RSS ≤ {what[tool]}", tool, base[tool])
        if many:
            mem(tool, f"`-@ {many}` peak RSS ≤ {what[tool]} + {many} × 64 MiB",
                f"{tool}_t{many}", base[tool] + int(many) * 64 * MIB)
    return out


def block(run):
    d, man, env = run["dir"], run["man"], run["env"]
    L = []
    L.append(f"### Scale {man['scale']} (seed {man['seed']})")
    L.append("")
    L.append(f"Run {env.get('date', '?')} at commit {env.get('commit', '?')}; {env.get('runs', '?')}; "
             f"{env.get('nproc', '?')} CPUs ({env.get('cpu', '?')}), {env.get('memory', '?')}, "
             f"{env.get('kernel', '?')}; load average (1, 5, 15 min) {env.get('load_start', '?')} at the start, "
             f"{env.get('load_end', '?')} at the end.")
    L.append("")
    L.append("Inputs: " + ", ".join(f"{k} {v / 1e6:,.1f} MB" for k, v in man["sizes"].items()) + ".")
    L.append("")
    if run["checks"]:
        L.append("Output checks: " + "; ".join(
            f"{c['tool']} vs {c['peer']}: **{c['result']}**" for c in run["checks"]) + ".")
        L.append("")
    L.append("| tool | command | median s | min–max s | peak RSS MiB | job input MB | MB/s | ours vs this |")
    L.append("|---|---|---:|---:|---:|---:|---:|---|")
    for j in run["rows"]:
        ours = find(run, j["tool"])
        rel = "" if j["role"] == "ours" else ratio_text(ours, j)
        cmd = short(j["command"], d)
        if j["role"] == "ours":
            cmd = f"**`{cmd}`**"
        else:
            cmd = f"`{cmd}`"
        rss = f"{j['rss'] / MIB:,.1f}" if j["rss"] is not None else "–"
        L.append(f"| {j['tool']} | {cmd} | {j['median']:.3f} | {j['lo']:.3f}–{j['hi']:.3f} | {rss} | "
                 f"{j['jobin'] / 1e6:,.1f} | {j['jobin'] / 1e6 / j['median']:,.0f} | {rel} |")
    L.append("")
    L.append("MB/s is the job's own two input files (the tool's inputs) over the median; MB = 10^6 bytes, "
             "MiB = 2^20 bytes. \"ours vs this\" is the row's median over the tool's median.")
    L.append("")
    tg = targets(run)
    if tg:
        L.append("| tool | target | measured | met | margin |")
        L.append("|---|---|---|---|---|")
        for tool, what, got, met, mg in tg:
            L.append(f"| {tool} | {what} | {got} | {'yes' if met else '**no**'} | {mg} |")
        L.append("")
    return L


def scaling(runs):
    L = ["### Scaling: time per input megabyte", ""]
    names = [r["man"]["scale"] for r in runs]
    L.append("| command | " + " | ".join(f"{n} ms/MB" for n in names) +
             f" | {names[-1]} ÷ {names[0]} | {names[-1]} ÷ {names[-2]} | within 25 % | "
             f"{names[-1]} ≤ 1.1 × {names[-2]} |")
    L.append("|---|" + "---:|" * (len(runs) + 2) + "---|---|")
    seen = []
    for r in runs:
        for j in r["rows"]:
            if j["name"] not in seen:
                seen.append(j["name"])
    for name in seen:
        vals = []
        for r in runs:
            j = find(r, name)
            vals.append(j["median"] * 1e3 / (j["jobin"] / 1e6) if j else None)
        cells = [f"{v:.3f}" if v is not None else "–" for v in vals]
        whole = vals[-1] / vals[0] if vals[0] and vals[-1] else None
        last = vals[-1] / vals[-2] if vals[-2] and vals[-1] else None
        ours = any(find(r, name) and find(r, name)["role"] == "ours" for r in runs)
        ok = "–" if not ours or whole is None else ("yes" if abs(whole - 1) <= 0.25 else "**no**")
        ok += " | " + ("–" if not ours or last is None else ("yes" if last <= 1.1 else "**no**"))
        lab = short(next(find(r, name) for r in runs if find(r, name))["command"], runs[0]["dir"])
        if ours:
            lab = f"**`{lab}`**"
        else:
            lab = f"`{lab}`"
        L.append(f"| {lab} | " + " | ".join(cells) + f" | {whole:.2f} | {last:.2f} | {ok} |"
                 if whole and last else f"| {lab} | " + " | ".join(cells) + " | – | – | – | – |")
    L.append("")
    return L


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = [load(os.path.abspath(d)) for d in sys.argv[1:]]
    out = []
    for r in runs:
        out += block(r)
    if len(runs) > 1:
        out += scaling(runs)
    print("\n".join(out))


if __name__ == "__main__":
    main()
