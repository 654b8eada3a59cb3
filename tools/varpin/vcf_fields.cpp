/*
 * Decides from the parsed FILTER, AC, AN and GT values whether a VCF line is a ref/alt or alt/alt
 * variant. readVcfHeader() collects the header lines in a VcfHeader, whose finish() turns them
 * into an htslib header; each VcfFields then works on its own duplicate of it. classify() parses a
 * line with CHROM replaced, tries the filter, then the allele counts, and falls back on the
 * genotype. finish() must come before any VcfFields is built, as it makes the header and also
 * prepares htslib's process-wide state.
 */
#include "tools/varpin/vcf_fields.hpp"

#include <htslib/hts_log.h>
#include <htslib/kstring.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "frame/text.hpp"

namespace varpin {

namespace {

// The contig that every line is parsed on: CHROM is replaced by it, since a
// read name is no contig of the header (the parser would add each one).
constexpr std::string_view kContig = "read";
// Each definition must end in a line feed, the last one too: parseHeader() steps from one to the
// next by it, and without it npos + 1 would be 0 and the loop would not advance.
constexpr std::string_view kDefinitions =
    "##contig=<ID=read>\n"
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count in genotypes\">\n"
    "##INFO=<ID=AN,Number=1,Type=Integer,Description=\"Total number of alleles\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
constexpr std::string_view kFileformat = "##fileformat=VCFv4.2\n";
// Stands in when the VCF has no #CHROM line. Its FORMAT and one sample column let byGenotype()
// still find a GT.
constexpr std::string_view kColumns =
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n";

// A header parsed from text, with the definitions this reader needs added
// where the text lacks them (an existing definition is kept); nullptr when
// htslib rejects the text.
bcf_hdr_t* parseHeader(std::string text) {
  bcf_hdr_t* h = bcf_hdr_init("r");
  if (h == nullptr) throw std::bad_alloc();
  // The parser takes a mutable buffer, hence the string by value. A rejected text is the caller's
  // to handle, while the failures after it are thrown as lack of memory.
  if (bcf_hdr_parse(h, text.data()) < 0) {
    bcf_hdr_destroy(h);
    return nullptr;
  }
  std::string_view defs = kDefinitions;
  while (!defs.empty()) {
    const size_t nl = defs.find('\n');
    const std::string line(defs.substr(0, nl));
    if (bcf_hdr_append(h, line.c_str()) < 0) throw std::bad_alloc();
    defs.remove_prefix(nl + 1);
  }
  // Brings the header's lookup tables up to date with the definitions just appended.
  if (bcf_hdr_sync(h) < 0) throw std::bad_alloc();
  return h;
}

// The warning of a line that vcf_parse rejects, by its error flags.
std::string_view rejection(int errcode) {
  // errcode is a set of flags and several may be raised; the first one tested here chooses the
  // warning.
  if (errcode & BCF_ERR_NCOLS)
    return "VCF line rejected by htslib's parser: its sample columns do not match FORMAT; "
           "line skipped";
  if (errcode & BCF_ERR_LIMITS)
    return "VCF line rejected by htslib's parser: a value beyond its limits; line skipped";
  if (errcode & BCF_ERR_CHAR)
    return "VCF line rejected by htslib's parser: a character not allowed; line skipped";
  if (errcode & BCF_ERR_TAG_INVALID)
    return "VCF line rejected by htslib's parser: a FILTER, INFO or FORMAT name not allowed; "
           "line skipped";
  return "VCF line rejected by htslib's parser: a field it cannot read; line skipped";
}

// htslib's parser notes in static flags that it has warned once of an
// extreme INFO or FORMAT value or of an END before POS, whatever the log
// level; raised here, on one thread, they are only read when the workers
// parse.
void raiseParserFlags() {
  // The static initializer runs once per process, however many headers are finished.
  static const bool once = [] {
    std::string text(kFileformat);
    text +=
        "##INFO=<ID=XI,Number=1,Type=Integer,Description=\"x\">\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"x\">\n"
        "##FORMAT=<ID=XF,Number=1,Type=Integer,Description=\"x\">\n";
    text += kColumns;
    bcf_hdr_t* h = parseHeader(std::move(text));
    bcf1_t* v = bcf_init();
    kstring_t line = {0, 0, nullptr};
    if (h == nullptr || v == nullptr ||
        kputs("read\t10\t.\tA\tG\t.\t.\tXI=99999999999;END=5\tXF\t99999999999", &line) < 0)
      throw std::bad_alloc();
    // The result does not matter, only the flags raised on the way: 99999999999 does not fit 32
    // bits, and END=5 lies before POS 10.
    vcf_parse(&line, h, v);
    std::free(line.s);
    bcf_destroy(v);
    bcf_hdr_destroy(h);
    return true;
  }();
  (void)once;
}

}  // namespace

VcfHeader::~VcfHeader() {
  if (hdr_ != nullptr) bcf_hdr_destroy(hdr_);
}

void VcfHeader::addLine(std::string_view line, uint64_t lineNumber) {
  if (firstLine_ == 0) firstLine_ = lineNumber;
  if (line.starts_with("#CHROM")) {
    // The last one counts; it goes after the other lines.
    columns_ = true;
    columnsLine_ = lineNumber;
    columnsText_.assign(line);
    columnsText_ += '\n';
    return;
  }
  // The contigs can go because every line is parsed on kContig, which parseHeader() adds.
  if (!line.starts_with("##") || line.starts_with("##contig=")) return;
  // Tested before the append, so it holds only for a fileformat line that comes first among the
  // lines kept; otherwise finish() puts its own in front.
  if (text_.empty() && line.starts_with("##fileformat=")) fileformat_ = true;
  text_.append(line);
  text_ += '\n';
}

std::string_view VcfHeader::finish(uint64_t& lineNumber) {
  // The parser's own messages would give a second, differently made line
  // per rejected line; the warnings say what went wrong.
  hts_set_log_level(HTS_LOG_OFF);
  raiseParserFlags();
  std::string text;
  if (!fileformat_) text = kFileformat;
  text += text_;
  text += columns_ ? std::string_view(columnsText_) : kColumns;
  hdr_ = parseHeader(std::move(text));
  if (hdr_ != nullptr) return {};
  // Without a #CHROM line the warning points to the first header line. lineNumber is left alone
  // when the header is accepted.
  lineNumber = columns_ ? columnsLine_ : firstLine_;
  hdr_ = parseHeader(std::string(kFileformat) + std::string(kColumns));
  if (hdr_ == nullptr) throw std::bad_alloc();
  return "VCF header rejected by htslib's parser; its definitions and samples are not used";
}

// Stops at the first line of 2 or more bytes that is no header line and leaves it in start. After
// a read failure the header is not finished, so get() still gives nullptr.
HeaderRead readVcfHeader(frame::Input& in, VcfHeader& header, frame::RoundStart& start) {
  HeaderRead r;
  for (;;) {
    start.status = in.next(start.line);
    if (start.status == frame::ReadStatus::kFailure) {
      r.failed = true;
      return r;
    }
    const std::string_view t = frame::seqTrim(start.line);
    if (VcfHeader::isHeaderLine(t)) {
      header.addLine(t, in.lineNumber());
    } else if (t.size() >= 2) {
      r.data = true;
      break;
    }
    // Tested after the line is handled, since the line that comes with kEnd may itself hold a
    // header or data.
    if (start.status == frame::ReadStatus::kEnd) break;
  }
  // For a first data line numbered 31 this gives 30.
  start.linesBefore = in.lineNumber() - 1;
  r.warning = header.finish(r.warningLine);
  return r;
}

VcfFields::VcfFields(const VcfHeader& header, std::string_view lowqual)
    : hdr_(bcf_hdr_dup(header.get())), rec_(bcf_init()), lowqual_(lowqual) {
  // A constructor that throws gets no destructor call, so whichever of the two was made is freed
  // here.
  if (hdr_ == nullptr || rec_ == nullptr) {
    if (hdr_ != nullptr) bcf_hdr_destroy(hdr_);
    if (rec_ != nullptr) bcf_destroy(rec_);
    throw std::bad_alloc();
  }
}

VcfFields::~VcfFields() {
  bcf_destroy(rec_);
  bcf_hdr_destroy(hdr_);
  // htslib grows both buffers with the C allocator, so they go back through free, not delete.
  std::free(text_.s);
  std::free(values_);
}

LineKind VcfFields::classify(std::string_view line, std::string_view (&fields)[5],
                             size_t& fieldCount, std::string_view& why) {
  if (VcfHeader::isHeaderLine(line)) return LineKind::kSkip;
  const size_t n = frame::splitFields(line, '\t', fields);
  fieldCount = std::min<size_t>(n, 5);
  if (n < 8) {
    why = "VCF data line with fewer than 8 tab-separated fields; line skipped";
    return LineKind::kSkip;
  }
  // Copies from the tab after CHROM on, so the text becomes "read", a tab and the rest. The parser
  // writes into its text, hence the copy; fields keep viewing the caller's line and so the real
  // read name. Setting the length to 0 reuses the buffer.
  const size_t tab = fields[0].size();
  text_.l = 0;
  if (kputsn(kContig.data(), kContig.size(), &text_) < 0 ||
      kputsn(line.data() + tab, line.size() - tab, &text_) < 0)
    throw std::bad_alloc();
  if (vcf_parse(&text_, hdr_, rec_) != 0) {
    why = rejection(rec_->errcode);
    return LineKind::kSkip;
  }
  if (filtered()) return LineKind::kSkip;

  // The counts are copied out because reading AN below overwrites values_. Only two are kept, but
  // a missing value at any place sends the line to the genotype.
  int32_t ac[2] = {0, 0};
  const int nac = bcf_get_info_int32(hdr_, rec_, "AC", &values_, &valuesCap_);
  bool acMissing = nac <= 0;
  for (int i = 0; i < nac; ++i) {
    if (values_[i] == bcf_int32_missing || values_[i] == bcf_int32_vector_end) acMissing = true;
    if (i < 2) ac[i] = values_[i];
  }
  // Comes before AN is read, so AC=2 skips the line even without AN and never reaches the
  // genotype.
  if (!acMissing && nac == 1 && ac[0] == 2) return LineKind::kSkip;
  const int nan = bcf_get_info_int32(hdr_, rec_, "AN", &values_, &valuesCap_);
  if (acMissing || nan != 1 || values_[0] == bcf_int32_missing) return byGenotype();
  // AC=1 with AN=2 is ref/alt, whereas AC=1 with AN=4 falls through to the skip. For AC=1,1 the
  // value of AN plays no part, though it must be present.
  if (nac == 1 && ac[0] == 1 && values_[0] == 2) return LineKind::kRefAlt;
  if (nac == 2 && ac[0] == 1 && ac[1] == 1) return LineKind::kAltAlt;
  return LineKind::kSkip;
}

bool VcfFields::filtered() const {
  if (bcf_unpack(rec_, BCF_UN_FLT) < 0) return false;
  for (int i = 0; i < rec_->d.n_flt; ++i) {
    const char* name = bcf_hdr_int2id(hdr_, BCF_DT_ID, rec_->d.flt[i]);
    // Compares whole names: with the text q10, a filter q100 does not match.
    if (name != nullptr && lowqual_ == name) return true;
  }
  return false;
}

LineKind VcfFields::byGenotype() {
  const int samples = bcf_hdr_nsamples(hdr_);
  const int n = bcf_get_genotypes(hdr_, rec_, &values_, &valuesCap_);
  // n counts the values of all samples: 6 for 3 samples means 2 alleles each. Testing samples
  // first also keeps the division from a zero.
  if (samples <= 0 || n <= 0 || n / samples != 2) return LineKind::kSkip;
  const int32_t a = values_[0], b = values_[1];
  // A first sample with one allele is padded with the end marker when another sample has two.
  if (b == bcf_int32_vector_end || bcf_gt_is_missing(a) || bcf_gt_is_missing(b))
    return LineKind::kSkip;
  // Ordering the alleles makes 1|0 the same as 0/1, and 2/1 the same as 1/2; 0/2 and 1/1 match
  // neither case and are skipped.
  const int lo = std::min(bcf_gt_allele(a), bcf_gt_allele(b));
  const int hi = std::max(bcf_gt_allele(a), bcf_gt_allele(b));
  if (lo == 0 && hi == 1) return LineKind::kRefAlt;
  if (lo == 1 && hi == 2) return LineKind::kAltAlt;
  return LineKind::kSkip;
}

}  // namespace varpin
