# varpin.awk -- varpin's job written as the one-pass awk script a user
# would reach for; the timing yardstick for varpin in bench/run.sh.
#
#   awk -f varpin.awk align.tsv footprint.vcf > sites.txt
#
# Loads the alignment table (read -> chromosome, 0-based start, CIGAR), then
# keeps the VCF lines varpin keeps (no "#", two fields or more, no "LOWQUAL",
# no "AC=2"; "AC=1;AN=2" is ref/alt, else "AC=1,1" is alt/alt), walks the
# read's CIGAR to the chromosome position and merges the alleles per site.
# Prints "chrom_pos<TAB>alleles" in awk's array order, so compare it sorted.
# Numbers are read the awk way, which agrees with varpin on well-formed
# input only.
BEGIN { FS = "\t" }

# ---- the alignment table (first file)
NR == FNR {
    sub(/[\r\n]+$/, "")
    if ($0 == "") next
    rchrom[$1] = $2
    rstart[$1] = $3 - 1
    rcigar[$1] = $4
    next
}

# ---- the footprint VCF (second file)
{ sub(/[\r\n]+$/, "") }
length($0) < 2 { next }
index($0, "#") || NF < 2 || index($0, "LOWQUAL") || index($0, "AC=2") { next }
index($0, "AC=1;AN=2") {
    site = place($1, $2)
    if (site in alleles) { merge(site, $4); merge(site, $5) }
    else alleles[site] = $4 "," $5
    next
}
index($0, "AC=1,1") {
    site = place($1, $2)
    if (!(site in alleles)) { alleles[site] = $5; next }
    n = split($5, alt, ",")
    merge(site, alt[1])
    if (n > 1) merge(site, alt[2])
}

# Site key of footprint position pos of read r: walk the CIGAR one operation
# at a time until the M, =, X and D lengths reach pos, adding back the N skips.
function place(r, pos,    c, p, md, skipped, len, op) {
    c = rcigar[r]
    p = pos + 0
    md = skipped = 0
    while (match(c, /[MIDNSHP=X]/)) {
        len = substr(c, 1, RSTART - 1) + 0
        op = substr(c, RSTART, 1)
        c = substr(c, RSTART + 1)
        if (op == "M" || op == "=" || op == "X" || op == "D") md += len
        else if (op == "N") skipped += len
        if (md >= p) return rchrom[r] "_" (rstart[r] + p + skipped)
    }
    return rchrom[r] "_0"
}

# Appends allele x to the site's list unless it is there already.
function merge(site, x,    have, n, i) {
    n = split(alleles[site], have, ",")
    for (i = 1; i <= n; i++) if (have[i] == x) return
    alleles[site] = alleles[site] "," x
}

END { for (site in alleles) print site "\t" alleles[site] }
