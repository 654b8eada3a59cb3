// SAM text as an alignment input: read as text by the frame (plain, gzip
// or BGZF), each record line parsed by htslib into the line its record
// gives (decoding.hpp); a line htslib rejects is a warning that names it.
#pragma once

#include <memory>
#include <string>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// The SAM text that `text` delivers, read as lines of kind; its header is
// read now. nullptr, with failure set, when the header cannot be parsed.
// The source warns of lines itself (Input::warnsItself).
std::unique_ptr<Source> samTextSource(std::unique_ptr<Source> text, const std::string& path,
                                      InputKind kind, LineWarning warn, std::string& failure);

}  // namespace frame
