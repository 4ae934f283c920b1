// Which moov box each video is rebuilt with. A box fits a start when the
// box's first chunks are found on the card at the start's position plus the
// box's own chunk offsets: frame starts there or, for a start no box fits
// so (a recording without delimiters has no frame starts), the NAL chains
// of the chunks' video samples walking there. Starts and boxes anywhere on
// the card are paired best fit first, each box once: a box before its
// start, past the next start or in another group's stretch is as good as
// one inside; the box the group's stretch gives a piece (the k-th found
// there) only wins a tie. A piece that no box fits keeps its stretch's box
// as long as no other piece took it and the piece's own first picture does
// not deny it (a recording whose index was never written, where an older
// recording's box survives).
#pragma once

#include "scan/byte_source.h"

#include <cstdint>
#include <vector>

class CardMap;

struct MoovChoice {
    bool found = false;
    std::size_t box = 0;         // index in the card map's boxes
    std::uint64_t position = 0;  // on the card
    std::uint64_t size = 0;
    bool from_stretch = false;   // the box its group's stretch gives it
    std::uint32_t fit = 0;       // chunks found from the start at the box's offsets
};

// Chunks from the start of a recording that are looked for when a box is
// fitted to a start.
constexpr std::uint32_t FIT_CHUNKS = 8;

// The choice for every video, in file-number order, for the groups of the
// scan tables and the boxes of `map`. Boxes the map holds no copy of are
// read from `source` (null: such boxes are not considered).
std::vector<MoovChoice> pair_moovs(const CardMap &map, ByteSource *source, std::uint64_t end);

// The choices of the scan's videos; made before they are planned.
extern std::vector<MoovChoice> moov_choices;
