// The reference of a CRAM input: where htslib may look for it (never over
// the network), and the index it needs, built in a scratch directory rather
// than beside the user's file.
#pragma once

#include <htslib/hts.h>

#include <string>

#include "input_kind.hpp"

namespace frame {

// Gives the CRAM file fp (just opened, header not yet read) its reference:
// the one the options name, else what REF_PATH and REF_CACHE hold locally;
// never one named by an @SQ UR tag. Empty on success, else the cause of the
// open failure.
std::string setCramReference(htsFile* fp, const ReadOptions& options);

// How a CRAM failure's cause names the reference ("the -T reference x.fa").
std::string referenceLabel(const ReadOptions& options);

// REF_PATH without the entries that name a URL (scheme://… or URL=…), so
// that htslib never fetches a reference over the network; a value that is
// left empty becomes one that names no file, since htslib turns an empty or
// unset REF_PATH into a download address.
std::string localRefPath(const char* refPath);

}  // namespace frame
