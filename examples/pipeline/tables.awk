# tables.awk: one table for both tools, from SAM records or from a table.
#
#   samtools view -F 0x904 reads.bam | awk -f tables.awk > table.tsv
#   awk -f tables.awk reads.sam > table.tsv         (SAM text: the same lines)
#   awk -f tables.awk align.tsv > table.tsv         (a table: its footprints added)
#
# Output, tab-separated, one line per read: read name, chromosome, 1-based
# start, CIGAR (as written), and the footprint: the reference stretches that
# M, =, X and D operations cover, one "start_end" region (1-based, inclusive)
# per stretch between N skips, joined by "|"; I, S, H and P do not move along
# the reference. varpin reads fields 1 to 4 (its alignment table), fragpull
# fields 1, 2 and 5 (its coordinate file), and each gives on this table what
# it gives on the SAM, BAM or CRAM file itself.
#
# A SAM header line (@HD, @SQ, ...) gives nothing. A line of 11 or more
# fields is a SAM record; an unmapped, secondary or supplementary one (flag
# 0x4, 0x100 or 0x800: what `samtools view -F 0x904` leaves out) or one
# without a CIGAR gives nothing. The mates of a pair (flag 0x1) are named
# QNAME/1 and QNAME/2 by flag 0x40 or 0x80, as the tools name them in an
# alignment file, so that they do not replace each other. A shorter line is
# a table line: its first four fields are kept. The one copy of this
# recipe: run.sh beside it, the cohort workflow (workflow/Snakefile), the
# manual pages and the tests use it; it sits here so that the installed
# example (share/doc/quorvel/examples/pipeline) carries it.
BEGIN { FS = "\t"; OFS = "\t" }
function bit(flag, value) { return int(flag / value) % 2 == 1 }
/^@[A-Za-z][A-Za-z](\t|$)/ { next }
NF >= 11 {
  if (bit($2, 4) || bit($2, 256) || bit($2, 2048) || $6 == "*") next
  name = $1
  if (bit($2, 1) && bit($2, 64)) name = name "/1"
  else if (bit($2, 1) && bit($2, 128)) name = name "/2"
  print name, $3, $4, $6, footprint($4, $6)
  next
}
NF > 0 { print $1, $2, $3, $4, footprint($3, $4) }
function footprint(pos, cigar,    start, regions, len, op) {
  start = pos; regions = ""
  while (match(cigar, /^[0-9]+[MIDNSHP=X]/)) {
    len = substr(cigar, 1, RLENGTH - 1) + 0
    op = substr(cigar, RLENGTH, 1)
    cigar = substr(cigar, RLENGTH + 1)
    if (op == "M" || op == "=" || op == "X" || op == "D") {
      pos += len
    } else if (op == "N") {
      if (pos > start) regions = regions (regions == "" ? "" : "|") start "_" (pos - 1)
      pos += len
      start = pos
    }
  }
  if (pos > start) regions = regions (regions == "" ? "" : "|") start "_" (pos - 1)
  return regions
}
