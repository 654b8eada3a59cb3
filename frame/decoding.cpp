/*
 * Formats alignment records as text lines and hands decoded text to a reader with each held
 * warning at its place. A derived source's fill appends to pending_; read copies that out and
 * calls fill again once it is used up. Before a line with a warning read stops short, so that the
 * warning comes at the start of the next call. The other functions silence htslib and detect or
 * word its BGZF failures.
 */
#include "decoding.hpp"

#include <htslib/hts_log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace frame {

void quietHtslib() {
  static const bool once = [] {
    hts_set_log_level(HTS_LOG_OFF);
    return true;
  }();
  (void)once;
}

std::string bgzfReason(const BGZF* fp, const std::string& what) {
  const int code = fp ? fp->errcode : 0;
  const char* why = "truncated or corrupt data";
  // The first matching bit decides when several are set; a null fp or no known bit leaves the
  // general text.
  if (code & BGZF_ERR_HEADER)
    why = "bad BGZF block header (corrupt or not BGZF data)";
  else if (code & BGZF_ERR_ZLIB)
    why = "truncated or corrupt compressed data";
  else if (code & BGZF_ERR_CRC)
    why = "a BGZF block fails its CRC check";
  else if (code & BGZF_ERR_IO)
    why = "the file ends inside a BGZF block (truncated) or cannot be read";
  return what + ": " + why;
}

bool bgzfEndMissing(htsFile* fp) {
  // fp->fp is a union, so the compression is checked before its member is read as a BGZF.
  return fp->format.compression == bgzf && fp->fp.bgzf && fp->fp.bgzf->last_block_eof == 0;
}

bool bgzfFailed(htsFile* fp) {
  return fp->format.compression == bgzf && fp->fp.bgzf && fp->fp.bgzf->errcode != 0;
}

void appendRecord(kstring_t& out, const sam_hdr_t* h, const bam1_t* b, InputKind kind) {
  const uint16_t flag = b->core.flag;
  if ((flag & (BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) != 0 || b->core.n_cigar == 0) {
    kputc('\n', &out);
    return;
  }
  kputs(bam_get_qname(b), &out);
  if (flag & BAM_FPAIRED) {
    if (flag & BAM_FREAD1)
      kputs("/1", &out);
    else if (flag & BAM_FREAD2)
      kputs("/2", &out);
  }
  kputc('\t', &out);
  const char* ref = b->core.tid >= 0 ? sam_hdr_tid2name(h, b->core.tid) : nullptr;
  kputs(ref ? ref : "*", &out);
  kputc('\t', &out);
  kputll(static_cast<long long>(b->core.pos) + 1, &out);
  kputc('\t', &out);
  const uint32_t* cigar = bam_get_cigar(b);
  const uint32_t n = b->core.n_cigar;
  uint64_t match = 0;  // length of the M, = and X run not yet written
  for (uint32_t i = 0; i < n; ++i) {
    const int op = bam_cigar_op(cigar[i]);
    const uint32_t len = bam_cigar_oplen(cigar[i]);
    // 5=1X4= adds up to 10 and comes out as 10M, written when another operation or the end of the
    // CIGAR closes the run.
    if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) {
      match += len;
      continue;
    }
    if (match > 0) {
      kputll(static_cast<long long>(match), &out);
      kputc('M', &out);
      match = 0;
    }
    kputuw(len, &out);
    kputc(bam_cigar_opchr(cigar[i]), &out);
  }
  if (match > 0) {
    kputll(static_cast<long long>(match), &out);
    kputc('M', &out);
  }
  if (kind == InputKind::kFootprints) {
    kputc('\t', &out);
    // pos is the next reference base not yet covered, so a region ends at pos - 1: from position
    // 100, 10M5N10M gives 100_109|115_124. Insertions and clips leave pos alone.
    int64_t pos = static_cast<int64_t>(b->core.pos) + 1;
    int64_t start = pos;
    bool first = true;
    auto region = [&] {
      // A leading or doubled N covers nothing, so it adds neither a region nor a separator.
      if (pos <= start) return;
      if (!first) kputc('|', &out);
      first = false;
      kputll(start, &out);
      kputc('_', &out);
      kputll(pos - 1, &out);
    };
    for (uint32_t i = 0; i < n; ++i) {
      const int op = bam_cigar_op(cigar[i]);
      const int64_t len = bam_cigar_oplen(cigar[i]);
      if (op == BAM_CMATCH || op == BAM_CDEL || op == BAM_CEQUAL || op == BAM_CDIFF) {
        pos += len;
      } else if (op == BAM_CREF_SKIP) {
        region();
        pos += len;
        start = pos;
      }
    }
    region();
  }
  kputc('\n', &out);
}

long DecodingSource::read(char* buf, size_t cap) {
  size_t done = 0;
  while (done < cap) {
    // The offsets count from the start of pending_, so this test comes before the refill: a
    // warning at the very end is given before pos_ returns to 0.
    if (!warnings_.empty() && warnings_.front().at <= pos_) {
      // The program has taken every line before the record's: its own
      // warnings about them are out, this one comes next.
      if (done > 0) break;
      giveWarning(warnings_.front());
      warnings_.pop_front();
      continue;
    }
    if (pos_ < pending_.l) {
      size_t n = std::min(cap - done, pending_.l - pos_);
      // A warning at 300 cuts a first read of 1000 to 300 bytes; its offset is past pos_ here, so
      // n stays above 0.
      if (!warnings_.empty()) n = std::min(n, warnings_.front().at - pos_);
      std::memcpy(buf + done, pending_.s + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    if (ended_ || error_) break;
    pending_.l = 0;
    pos_ = 0;
    fill();
    // Text decoded before a failure is still in pending_, and the loop goes on to deliver it; -1
    // waits for a call that copies nothing.
    if (ended_ || error_) finished();
  }
  if (done > 0) return static_cast<long>(done);
  return error_ ? -1 : 0;
}

void DecodingSource::giveWarning(const HeldWarning& w) {
  char text[96];
  const char* what = "";
  switch (w.fault) {
    case Fault::kFields:
      std::snprintf(text, sizeof text, "not a SAM record (%zu of its 11 fields); record skipped",
                    w.fields);
      what = text;
      break;
    case Fault::kFlag:
      what = "FLAG is not a number; record skipped";
      break;
    case Fault::kPos:
      what = "POS is not a number; record skipped";
      break;
    case Fault::kPosZero:
      what = "POS is 0 (no position) on a mapped record; record skipped";
      break;
    case Fault::kMapq:
      what = "MAPQ is not a number; record skipped";
      break;
    case Fault::kCigar:
      what = "CIGAR is not valid; record skipped";
      break;
    case Fault::kOther:
      what = "htslib rejects this SAM record (SEQ, QUAL or a tag); record skipped";
      break;
    case Fault::kNoReference:
      what = "reference name not in the SAM header; record skipped";
      break;
  }
  // what may point into text, which therefore has to outlive the switch.
  warn_(w.line, what);
}

}  // namespace frame
