// dimcase VCF FASTA
//
// Prints every record of the FASTA file again, its sequence joined onto one
// line, with the base at each low-quality VCF site turned to lower case:
// first the site list from the VCF file (site_list.hpp), then the FASTA
// records: a mapped file in chunks on the worker threads (chunks.hpp), any
// other line by line, each record printed as it ends (records.hpp).
//
// Exit status 1 when a site falls outside its record or when sequence lines
// belong to no named record; each is reported on standard error.
#pragma once

#include <string_view>

#include "frame/run.hpp"

namespace dimcase {

inline constexpr std::string_view kUsage = "Lacking of input file(VCFfile or fastafile)!\n";
inline constexpr frame::CommandLine kCommandLine{
    .usage = kUsage,
    .synopsis = "dimcase [OPTION]... VCF FASTA\n",
    .about =
        "Prints the records of FASTA again, each sequence on one line, with the base at\n"
        "every low-quality site of VCF (a line holding LOWQUAL, or --lowqual's text:\n"
        "CHROM, POS) in lower case.\n",
    .inputs =
        "  VCF    VCF text or BCF\n"
        "  FASTA  FASTA text\n"
        "  Either may be compressed with gzip or bgzip.\n",
    .example = "  dimcase -o masked.fa calls.bcf genome.fa\n",
    .outputHelp =
        "write the FASTA records to FILE instead of standard output\n"
        "                        (FILE is replaced only when the run completes;\n"
        "                        - is standard output; FILE.gz or FILE.bgz is\n"
        "                        written BGZF-compressed)\n",
    .outputIsRecords = true,
    .takesLowqual = true,
};

// The whole run, inside Run::execute.
void runDimcase(frame::Run& run);

}  // namespace dimcase
