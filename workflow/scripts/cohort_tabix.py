#!/usr/bin/env python3
"""cohort_tabix.py OUTPUT.tsv.gz SITES DEPTHS [DEPTHS ...]

The cohort's analysis table: SITES is cohort_table.py's site table (header
"site" and the sample names, then one line per site), each DEPTHS a table
of some samples' depths (site_depth.py's, side by side): a header of their
names, then one line per site in the same order; the DEPTHS files' names
joined are the site table's, in its order.
OUTPUT is bgzip-compressed and indexed by `tabix -s 1 -b 2 -e 2` (OUTPUT.tbi):

    #CHROM  POS  NAME1  NAME1:DP  NAME2  NAME2:DP ...
    chr1    180  C,A    12        .      0

one line per site, CHROM and POS split from "<chromosome>_<position>",
then per sample its alleles exactly as its chr_index_SNP.txt gives them, or "." without a
call, and its read depth there. So "." with depth 0 is a site the sample
does not cover, "." with a depth a covered site without a call, alleles a
call. A site whose position is not a decimal of at least 1 cannot be a
tabix region: it is left out and counted on standard error. Sample names
hold no ":", so NAME:DP is never a sample. A failure prints
"cohort_tabix.py: <what>", exits 1 and leaves no OUTPUT. Python 3 standard
library, bgzip and tabix.
"""

import os
import re
import subprocess
import sys

POSITION = re.compile(rb"[0-9]+\Z")


class TableError(Exception):
    pass


def main(argv):
    if len(argv) < 4:
        print(__doc__.split("\n")[0], file=sys.stderr)
        return 2
    out, sites_path, depth_paths = argv[1], argv[2], argv[3:]
    part = out + ".part"
    left_out, zip_ = 0, None
    try:
        sites = open(sites_path, "rb")
        depths = [open(p, "rb") for p in depth_paths]
        header = sites.readline().rstrip(b"\n").split(b"\t")
        names = [n for d in depths for n in d.readline().rstrip(b"\n").split(b"\t")]
        if header[1:] != names:
            raise TableError(f"{sites_path}: its samples are not the depth tables' "
                             + b" ".join(names).decode("utf-8", "replace"))
        with open(part, "wb") as f:
            zip_ = subprocess.Popen(["bgzip", "-c"], stdin=subprocess.PIPE, stdout=f)
            w = zip_.stdin.write
            w(b"#CHROM\tPOS\t" + b"\t".join(b"%s\t%s:DP" % (n, n) for n in header[1:]) + b"\n")
            for number, line in enumerate(sites, 2):
                cells = line.rstrip(b"\n").split(b"\t")
                ds = [x for d in depths for x in d.readline().rstrip(b"\n").split(b"\t")]
                if len(cells) != len(header) or not all(x.isdigit() for x in ds):
                    raise TableError(f"{sites_path}:{number}: the site table and the depths disagree")
                chrom, _, pos = cells[0].rpartition(b"_")
                if not POSITION.match(pos) or int(pos) < 1:
                    left_out += 1
                    continue
                w(chrom + b"\t" + pos + b"\t"
                  + b"\t".join(c + b"\t" + d for c, d in zip(cells[1:], ds)) + b"\n")
            if any(d.readline() for d in depths):
                raise TableError("a depth file has more lines than the site table")
            zip_.stdin.close()
            if zip_.wait() != 0:
                raise TableError("bgzip failed")
        if subprocess.run(["tabix", "-f", "-s", "1", "-b", "2", "-e", "2", part]).returncode != 0:
            raise TableError("tabix failed")
        os.replace(part + ".tbi", out + ".tbi")
        os.replace(part, out)
    except (OSError, TableError) as e:
        print(f"cohort_tabix.py: {e}", file=sys.stderr)
        if zip_ is not None and zip_.poll() is None:
            zip_.kill()
            zip_.wait()
        for p in (part, part + ".tbi"):
            if os.path.exists(p):
                os.remove(p)
        return 1
    if left_out:
        print(f"cohort_tabix.py: {left_out} sites without a position of at least 1 left out",
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
