# footprint_reads.awk: the sample's reads placed on the footprints, for a
# variant caller run on footprints.fa (docs/pipeline.md, "Making the
# footprint VCF").
#
#   samtools view -F 0x904 reads.bam | awk -f footprint_reads.awk |
#     samtools view -b -t footprints.fa.fai - | samtools sort -o on_footprints.bam -
#
# Input: the primary alignments of a coordinate-sorted BAM file. Output: SAM
# records without a header, one for every read on the footprint of every
# read that it overlaps (its own included): RNAME is the footprint's read
# (QNAME, with /1 or /2 for mates, as fragpull names it), POS a position on
# that footprint, the read's bases outside the footprint soft-clipped. So a
# footprint gets the depth of the sample at each of its bases, and a
# heterozygous site the reads of both alleles. Reads whose CIGAR has an N
# (spliced) are left out, as reads and as footprints. With -v own=1 each
# read goes only on its own footprint (depth 1: see the docs).
BEGIN { FS = OFS = "\t" }
function emit(c, len) {
  if (c == lastop) { lastlen += len; return }
  if (lastop != "") cig = cig lastlen lastop
  lastop = c; lastlen = len
}
# Read i on the footprint of read f.
function lift(i, f,    k, n, op, len, c, p, pos, a, b, in_) {
  cig = ""; lastop = ""; lastlen = 0; pos = 0; p = start[i]
  n = split(ops[i], op, " ")
  for (k = 1; k <= n; k++) {
    len = substr(op[k], 1, length(op[k]) - 1) + 0; c = substr(op[k], length(op[k]))
    if (c == "M" || c == "=" || c == "X") {
      a = start[f] - p; if (a < 0) a = 0; if (a > len) a = len        # before it
      b = p + len - 1 - stop[f]; if (b < 0) b = 0; if (b > len - a) b = len - a
      if (a) emit("S", a)
      if (len - a - b > 0) { if (!pos) pos = p + a - start[f] + 1; emit("M", len - a - b) }
      if (b) emit("S", b)
      p += len
    } else if (c == "D") {
      for (in_ = 0; len > 0; len--) { if (pos && p <= stop[f]) in_++; p++ }
      if (in_) emit("D", in_)
    } else if (c == "I") {
      emit(pos && p <= stop[f] ? "I" : "S", len)
    } else if (c == "S" || c == "H") {
      emit(c, len)
    }
  }
  emit("")
  if (!pos) return
  while (match(cig, /[0-9]+D[0-9]+S/))  # a deletion cut off by the clip after it
    cig = substr(cig, 1, RSTART - 1) substr(cig, RSTART + index(substr(cig, RSTART), "D"))
  print qname[i], flag[i], name[f], pos, mapq[i], cig, "*", 0, 0, seq[i], qual[i]
}
$6 ~ /N/ || $6 == "*" { next }
{
  r = NR; qname[r] = $1; flag[r] = int($2 / 16) % 2 * 16; mapq[r] = $5; seq[r] = $10; qual[r] = $11
  name[r] = $1 (int($2) % 2 ? (int($2 / 64) % 2 ? "/1" : "/2") : "")
  start[r] = $4; p = $4; s = $6; ops[r] = ""
  while (match(s, /^[0-9]+[MIDNSHP=X]/)) {
    o = substr(s, 1, RLENGTH); s = substr(s, RLENGTH + 1); ops[r] = ops[r] " " o
    if (o ~ /[MD=X]$/) p += substr(o, 1, length(o) - 1)
  }
  stop[r] = p - 1
  if ($3 != chrom) { for (w in win) forget(w); chrom = $3 }
  if (!own) {
    for (w in win) {
      if (stop[w] < start[r]) { forget(w); continue }
      lift(r, w)
      lift(w, r)
    }
  }
  lift(r, r)
  if (own) forget(r); else win[r] = 1
}
function forget(w) {
  delete win[w]; delete qname[w]; delete flag[w]; delete mapq[w]; delete seq[w]; delete qual[w]
  delete name[w]; delete start[w]; delete stop[w]; delete ops[w]
}
