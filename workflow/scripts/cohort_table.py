#!/usr/bin/env python3
"""cohort_table.py OUTPUT NAME TABLE [NAME TABLE ...]

Merges the per-sample site tables of varpin (chr_index_SNP.txt: one line
per site, "<chromosome>_<position>", a tab, the site's alleles joined by
commas) into one table of sites x samples, written to OUTPUT:

    site<TAB>NAME1<TAB>NAME2 ...                  header, samples in argument order
    <chromosome>_<position><TAB>CELL<TAB>CELL ...  one line per site of any sample

A cell is the sample's allele list for the site exactly as its table gives
it (alleles in the order that sample saw them), or "." when the sample's
table has no line for the site. Sites are sorted as varpin sorts them: the
chromosome name (the text before the last "_") in byte order, then the
position (the signed decimal after it) numerically.

Each table must already be in that order, as varpin writes it; the tables
are merged in one pass, holding one line per sample. A line without a tab,
a site whose position is not a decimal, a site out of order or repeated
ends the run: a message "cohort_table.py: <file>:<line>: <what>" on
standard error and exit status 1, and OUTPUT is not written. Bytes pass
unchanged; Python 3 standard library only.
"""

import heapq
import os
import re
import resource
import sys

ABSENT = b"."
POSITION = re.compile(rb"[+-]?[0-9]+\Z")


class TableError(Exception):
    pass


def site_key(site):
    """(chromosome, position) of a site text, or None when it is not
    "<chromosome>_<decimal>"."""
    chrom, sep, pos = site.rpartition(b"_")
    if not sep or not POSITION.match(pos):
        return None
    return chrom, int(pos)


def read_table(path, column):
    """Yields (key, site, column, alleles) per line of one sample's table,
    checking that the sites ascend."""
    shown = os.fsencode(path).decode("utf-8", "backslashreplace")
    last = None
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip(b"\n")
            site, tab, alleles = line.partition(b"\t")
            if not tab:
                raise TableError(f"{shown}:{number}: no tab between site and alleles")
            key = site_key(site)
            if key is None:
                raise TableError(f"{shown}:{number}: site {site!r} is not <chromosome>_<position>")
            if last is not None and key <= last:
                what = "repeated" if key == last else "out of order"
                raise TableError(f"{shown}:{number}: site {site!r} {what}")
            last = key
            yield key, site, column, alleles


def merge(names, paths, out):
    """Writes the cohort table of the named tables to the binary file out."""
    out.write(b"\t".join([b"site"] + [os.fsencode(n) for n in names]) + b"\n")
    row, row_key, row_site = None, None, None
    for key, site, column, alleles in heapq.merge(
            *(read_table(p, c) for c, p in enumerate(paths)), key=lambda t: (t[0], t[2])):
        if key != row_key:
            if row is not None:
                out.write(row_site + b"\t" + b"\t".join(row) + b"\n")
            row, row_key, row_site = [ABSENT] * len(names), key, site
        row[column] = alleles
    if row is not None:
        out.write(row_site + b"\t" + b"\t".join(row) + b"\n")


def main(argv):
    args = argv[1:]
    if len(args) < 3 or len(args) % 2 == 0:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    output, names, paths = args[0], args[1::2], args[2::2]
    if len(set(names)) != len(names):
        print("cohort_table.py: a sample is named twice", file=sys.stderr)
        return 1
    # One open table per sample: let a large cohort use the hard limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < len(paths) + 16:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard == resource.RLIM_INFINITY
                                                    else min(hard, len(paths) + 16), hard))
    partial = output + ".partial"
    try:
        with open(partial, "wb") as out:
            merge(names, paths, out)
        os.replace(partial, output)
    except (TableError, OSError) as e:
        if os.path.exists(partial):
            os.remove(partial)
        message = e if isinstance(e, TableError) else f"{e.filename}: {e.strerror}"
        print(f"cohort_table.py: {message}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
