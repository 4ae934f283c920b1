// A moov box the file system cut in two (scan/moov_rest.h), mended before
// the plans are made: clusters after the box (as FAT hands them out) are
// read once, looking for its rest. A box is mended with the first rest
// that makes the whole box hold; the clusters tried and the bytes read are
// bounded.
#pragma once

#include "scan/byte_source.h"

#include <cstdint>

class CardMap;
class CutBoxRests;
class StepGrids;

struct MoovMends {
    std::uint32_t cut = 0;     // copies that did not hold
    std::uint32_t mended = 0;  // of those, put back together
    std::uint64_t read = 0;    // bytes read to look for their rests
    std::uint64_t unreadable = 0;
};

// `rests`, when given, are what the reading pass found looking through the
// same clusters; a box it answered costs no read.
MoovMends mend_cut_moovs(CardMap &map, ByteSource &source, std::uint64_t end, const StepGrids &grids,
                         const CutBoxRests *rests = nullptr);
