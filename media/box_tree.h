// Whether a moov box holds together as a muxer wrote it: every container
// tiled by its children, every table as long as its count says and its
// chunk offsets and key samples in order. A box whose bytes were cut by the
// file system (the rest lies in another cluster) fails here at the first
// header or table the cut spoiled.
#pragma once

#include <cstdint>

namespace media {

struct TreeCheck {
    bool holds = false;
    // Where the first header that does not hold begins, or where the first
    // table that does not hold ends, from the box's first byte; the box's
    // size when it holds.
    std::uint64_t fails_at = 0;
};

TreeCheck check_movie_box(const unsigned char *moov, std::uint64_t size);

// The first position at or after `at` (from the box's first byte) where a
// box header must stand when the box holds up to `at`: the end of the
// innermost box that contains `at`. 0 when `at` lies in no child, or the
// box does not hold up to it.
std::uint64_t next_header_after(const unsigned char *moov, std::uint64_t size, std::uint64_t at);

}  // namespace media
