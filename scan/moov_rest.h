// Where the rest of a moov box the file system cut in two lies. A camera
// writes its moov box last; where the clusters of the file were not
// contiguous (a recording written beside its proxy, a card that was filled
// and emptied), the box's first part lies where the card map found it and
// its rest at the start of another cluster of the file's grid.
//
// The cut lies on a cluster boundary of the grid the box lies on, before
// the first header or table that does not hold. For each such boundary the
// box's own structure says at which distance from the rest's first byte
// the next box header must stand; a candidate is tried whole only when a
// header stands there. The planning reads the clusters after the box from
// the card (rebuild/moov_mend.h); the reading pass tries the bytes it
// keeps of a recording's head (scan/video_heads.h).
#pragma once

#include "media/movie_start.h"

#include <cstdint>
#include <vector>

class StepGrids;

// How far past a cut box its rest is looked for, and the cut boxes looked
// at per card, in the order the card map lists them.
constexpr std::uint64_t REST_REACH = std::uint64_t(64) << 20;
constexpr std::uint32_t CUT_BOXES = 64;

struct MoovCut {
    std::uint64_t at;      // bytes of the box before the cut
    std::uint64_t header;  // the first header that must stand from there on, from the box's first byte
};

// The grid origin (modulo a unit) of the partition or source the position
// lies in.
std::uint64_t grid_origin_at(const StepGrids &grids, std::uint64_t position);

// Whether a moov box whose header (`header`, at `position`) holds but whose
// first child's header does not may have been cut inside that child's
// header: a cluster boundary of the grid lies there, so the child's bytes
// are those of the rest. A box of size 0 is not taken: its end comes from
// its children, whose walk would stop at the cut.
bool cut_in_first_child(const media::MoovStart &header, std::uint64_t position, std::uint64_t grid);

// A moov box's own header cut by a cluster boundary `k` bytes in (1 to
// HEADER_CUT_MOST): its first k bytes lie where the file's cluster before
// ended, another part of the card. What stands from the boundary on is
// told at a cluster start alone: the header's last 8 - k bytes (the tail
// of the size, then "moov" or its tail) and the movie header every writer
// puts first (size 108 or 120 as its version says, "mvhd"); the box's size
// comes from its children. Reads 17 bytes from `b`, the box's first byte
// were its clusters contiguous.
constexpr unsigned HEADER_CUT_MOST = 7;
bool header_rest_at(const unsigned char *b, unsigned k);

// The boundaries where a box at `position` whose tables fail at `fails_at`
// (media::check_movie_box) may have been cut; bounded.
std::vector<MoovCut> moov_cuts(const std::vector<unsigned char> &copy, std::uint64_t position, std::uint64_t grid,
                               std::uint64_t fails_at);

// Looks for the rest at each cluster start c < look of `block` (span
// bytes: the clusters and room for the longest rest after them), each cut
// in turn. The first that makes the whole box hold goes into `mended`.
bool find_moov_rest(const std::vector<unsigned char> &copy, const std::vector<MoovCut> &cuts,
                    const unsigned char *block, std::uint64_t span, std::uint64_t look,
                    std::vector<unsigned char> *mended);
