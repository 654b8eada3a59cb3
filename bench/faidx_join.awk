# faidx_join.awk -- joins the output of `samtools faidx genome.fa -r regions.txt`
# into one record per coordinate line, the way fragpull writes it: the
# line's read name as the header and its blocks' bases concatenated on one
# line. regions.txt lists the blocks of coords.tsv in order, so the records
# of the faidx output are taken in groups of each line's block count.
#
#   samtools faidx genome.fa -r regions.txt | awk -f faidx_join.awk coords.tsv -
BEGIN { FS = "\t" }
NR == FNR {
    if ($0 != "") { lines++; name[lines] = $1; blocks[lines] = split($5, parts, "|") }
    next
}
/^>/ {
    if (left == 0) {
        if (rec) printf "\n"
        rec++
        left = blocks[rec]
        printf ">%s\n", name[rec]
    }
    left--
    next
}
{ printf "%s", $0 }
END { if (rec) printf "\n" }
