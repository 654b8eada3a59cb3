// fragpull FASTA COORDINATES
//
// Loads the FASTA file into a line store, then prints one FASTA record per
// coordinate line: field 1 as the header, and as the sequence the regions of
// field 5 ("s_e|s_e|..."), cut out of the sequence that field 2 names by
// arithmetic on that sequence's line width. A coordinate line that cannot be
// cut as a whole prints nothing: it gets one warning and the run ends with
// status 1.
#pragma once

#include <string_view>

#include "frame/run.hpp"

namespace fragpull {

inline constexpr std::string_view kUsage = "Lacking of input file(fastafile or samfile)!\n";
inline constexpr frame::CommandLine kCommandLine{
    .usage = kUsage,
    .synopsis = "fragpull [OPTION]... FASTA COORDINATES\n",
    .about =
        "Cuts the regions that each coordinate line lists (field 5, s_e|s_e|...) out of\n"
        "the FASTA sequence it names (field 2) and prints them as one FASTA record\n"
        "named by field 1.\n",
    .inputs =
        "  FASTA        FASTA text\n"
        "  COORDINATES  a tab-separated table (field 1 the name, 2 the sequence, 5 the\n"
        "               regions), or SAM, BAM or CRAM (each primary alignment's\n"
        "               blocks; a CRAM is decoded against FASTA)\n"
        "  Either may be compressed with gzip or bgzip.\n",
    .example = "  fragpull -@ 4 -o reads.fa genome.fa reads.bam\n",
    .outputHelp =
        "write the FASTA records to FILE instead of standard output\n"
        "                        (FILE is replaced only when the run completes;\n"
        "                        - is standard output; FILE.gz or FILE.bgz is\n"
        "                        written BGZF-compressed)\n",
    .outputIsRecords = true,
};

// The whole run, inside Run::execute.
void runFragpull(frame::Run& run);

}  // namespace fragpull
