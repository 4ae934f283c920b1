// How the first box of a movie file, and its moov box, are told from other
// bytes when nothing else is known of them: the ftyp box at a start on the
// card's grid, and a moov box anywhere in the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// An ftyp box is at most this long: its brands fill 8 bytes and 4 per
// compatible brand, and no writer lists 250 of them.
constexpr std::uint64_t FTYP_LONGEST = 1024;

enum class FtypBrands {
    Movie,      // an MP4-family file
    QuickTime,  // major brand "qt  ", or "qt  " the only compatible brand
};

// Whether the `held` bytes at b begin with an ftyp box of any brand whose
// structure holds: a size that is a multiple of 4 from 16 to FTYP_LONGEST,
// major and compatible brands of printable four-character codes, and a
// top-level box a movie file holds right after it. Writes its brands.
bool is_ftyp_box(const unsigned char *b, std::size_t held, FtypBrands *brands);

// Bytes a moov start is told by: a 64-bit header and the first child's.
constexpr unsigned MOOV_START_BYTES = 24;

struct MoovStart {
    bool found = false;
    std::uint64_t size = 0;  // as the header gives it; 0: it runs to the end of its file
    std::uint32_t header = 8;
};

// The header of a moov box at b, the first child's left untested: "moov"
// at b[4..7] and a size of 32 or 64 bits (or 0) that holds a child. Reads
// LONGEST_HEADER bytes.
MoovStart moov_header(const unsigned char *b);

// A moov box at b, whatever its first child, its movie header's version or
// the form of its size: "moov" at b[4..7], a size of 32 or 64 bits or 0,
// and a first child whose header is a box's that fits inside it. Reads
// MOOV_START_BYTES.
MoovStart moov_start(const unsigned char *b);

// A moov box, with its children, can be no smaller than this: its header
// and a child's.
constexpr std::uint64_t MOOV_SMALLEST = 16;

}  // namespace media
