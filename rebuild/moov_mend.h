// A moov box the file system cut in two. A camera writes its moov box last;
// where the clusters of the file were not contiguous (a recording written
// beside its proxy, a card that was filled and emptied), the box's first
// part lies where the card map found it and its rest at the start of
// another cluster of the file's grid. The copy in the map then holds the
// bytes of whatever followed the first part, and its tables do not hold.
//
// The cut lies on a cluster boundary of the grid the box lies on, before
// the first header or table that does not hold. For each such boundary the
// box's own structure says at which distance from the rest's first byte
// the next box header must stand; clusters after the box (as FAT hands
// them out) are read once and a candidate is tried whole only when a
// header stands there. A box is mended with the first rest that makes the
// whole box hold; the clusters tried and the bytes read are bounded.
#pragma once

#include "scan/byte_source.h"

#include <cstdint>

class CardMap;
class StepGrids;

struct MoovMends {
    std::uint32_t cut = 0;     // copies that did not hold
    std::uint32_t mended = 0;  // of those, put back together
    std::uint64_t read = 0;    // bytes read to look for their rests
    std::uint64_t unreadable = 0;
};

MoovMends mend_cut_moovs(CardMap &map, ByteSource &source, std::uint64_t end, const StepGrids &grids);
