# footprint_coords.awk: fragpull's coordinate file from an alignment table.
#
#   awk -f footprint_coords.awk ALIGNMENT_TABLE > COORDINATES
#
# Input: read name, chromosome, 1-based start, CIGAR (tab-separated). Output:
# the same four fields and, as field 5, the read's footprint: the reference
# stretches that M and D operations cover, one "start_end" region (1-based,
# inclusive) per stretch between N skips, joined by "|". I, S, H and P do not
# move along the reference. The one copy of this walk: run.sh beside it and
# the cohort workflow (workflow/Snakefile) both call it; it sits here so that
# the installed example (share/doc/quorvel/examples/pipeline) carries it.
BEGIN { FS = "\t"; OFS = "\t" }
{
  pos = $3; start = pos; regions = ""; cigar = $4
  while (match(cigar, /^[0-9]+[MIDNSHP=X]/)) {
    len = substr(cigar, 1, RLENGTH - 1) + 0
    op = substr(cigar, RLENGTH, 1)
    cigar = substr(cigar, RLENGTH + 1)
    if (op == "M" || op == "D") {
      pos += len
    } else if (op == "N") {
      if (pos > start) regions = regions (regions == "" ? "" : "|") start "_" (pos - 1)
      pos += len
      start = pos
    }
  }
  if (pos > start) regions = regions (regions == "" ? "" : "|") start "_" (pos - 1)
  print $1, $2, $3, $4, regions
}
