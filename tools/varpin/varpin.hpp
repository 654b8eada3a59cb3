// varpin ALIGNMENT_TABLE FOOTPRINT_VCF
//
// Projects variants called on read footprints back onto the chromosomes and
// writes the distinct alleles per chromosome site to "chr_index_SNP.txt".
// The alignment table gives per read: name, chromosome, 1-based start,
// CIGAR. The VCF's CHROM is a read name and POS a 1-based position on that
// read's footprint (the reference bases its M, =, X and D operations cover).
#pragma once

#include <string_view>

#include "frame/run.hpp"

namespace varpin {

inline constexpr std::string_view kUsage = "Lacking of input file(VCFfile or fastafile)!\n";
inline constexpr std::string_view kTableDone = "SAM_deal_2 读取结束 ";
inline constexpr std::string_view kVcfDone = "VCF 读取结束\n";
inline constexpr std::string_view kWriteError = "写入错误\n";
// The result file in the working directory, unless -o names another.
inline constexpr const char* kResultName = "chr_index_SNP.txt";
inline constexpr frame::CommandLine kCommandLine{
    .usage = kUsage,
    .synopsis = "varpin [OPTION]... ALIGNMENT_TABLE FOOTPRINT_VCF\n",
    .about =
        "Places the heterozygous variants of FOOTPRINT_VCF (CHROM a read, POS a position\n"
        "on its footprint) on the chromosomes through the reads' CIGARs in\n"
        "ALIGNMENT_TABLE (read, chromosome, start, CIGAR) and writes the distinct\n"
        "alleles of every chromosome site to chr_index_SNP.txt.\n",
    .inputs =
        "  ALIGNMENT_TABLE  a tab-separated table (read, chromosome, 1-based start,\n"
        "                   CIGAR), or SAM, BAM or CRAM (primary alignments; mates\n"
        "                   named read/1 and read/2; CRAM needs -T or REF_PATH)\n"
        "  FOOTPRINT_VCF    VCF text or BCF\n"
        "  Either may be compressed with gzip or bgzip.\n",
    .example = "  varpin -@ 4 -o sites.txt reads.bam footprints.vcf.gz\n",
    .outputHelp =
        "write the site table to FILE instead of chr_index_SNP.txt\n"
        "                        (FILE is replaced only when the run completes;\n"
        "                        - is standard output; FILE.gz or FILE.bgz is\n"
        "                        written BGZF-compressed)\n",
    .outputIsRecords = false,
    .takesReference = true,
    .takesLowqual = true,
    .takesParseVcf = true,
    .parseVcfHelp =
        "      --parse-vcf       read AC, AN, FILTER and GT as VCF fields in any order\n"
        "                        (htslib's parser; the VCF's header is used): ref/alt\n"
        "                        for AC=1 with AN=2, alt/alt for AC=1,1; without AC/AN\n"
        "                        the first sample's GT 0/1 or 1/2; FILTER equal to the\n"
        "                        low-quality text skips the line (GATK, freebayes and\n"
        "                        bcftools write these fields in other orders)\n",
};

// The whole run, inside Run::execute.
void runVarpin(frame::Run& run);

}  // namespace varpin
