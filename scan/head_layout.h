// Where a recording's first bytes lie among the card bytes kept from its
// start. Most recordings lie as they were written, end to end; a camera
// that writes a proxy beside each recording puts the two files on the card
// in turns, runs of one and runs of the other on the card's grid, so the
// recording's bytes come in runs with the proxy's between them.
#pragma once

#include "media/track.h"

#include <cstdint>
#include <vector>

// Bytes [file_offset, file_offset + length) of the file lie at card_pos.
struct HeadExtent {
    std::uint64_t file_offset;
    std::uint64_t card_pos;
    std::uint64_t length;
};

// Run and gap lengths a layout may have, in grid steps: a proxy camera's
// runs are a few hundred KiB to a few MiB.
constexpr std::uint64_t HEAD_RUN_STEPS_MOST = 256;  // 8 MiB

// What the kept bytes say of a layout.
enum class HeadLayoutEnd {
    Found,       // the extents hold the file's first `reach` bytes
    OutOfBytes,  // a layout may hold, but needs bytes not kept yet
    None,        // no layout tried holds the recording's pictures
};

// The file's bytes [0, reach) within `kept` (the card's bytes from `start`
// on), tried as they lie, then in turns with another recording: one that
// starts `later_start` bytes after `start` (so this file's runs are that
// long, the other's of a length to find), and one that started
// `earlier_start` bytes before it (the other's runs that long, this
// file's to find); 0 where there is none. A layout holds when every
// picture sample of `video` up to `reach` is a whole chain of NAL units
// where the layout puts it. The grid step is the card's (UNIT).
HeadLayoutEnd head_layout(const media::Track &video, const unsigned char *kept, std::uint64_t kept_size,
                          std::uint64_t start, std::uint64_t reach, std::uint64_t later_start,
                          std::uint64_t earlier_start, std::vector<HeadExtent> *extents);
