// A recording moved within its own file so that a cluster boundary of the
// file falls a chosen number of bytes into its moov box: the file system
// then cuts the box exactly there when the file's clusters are not
// contiguous. A free box after the ftyp box takes up the room, and the
// chunk offsets move with the samples.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace card {

// `file` (an MP4 with its moov box after its mdat box) with the moov box
// `cut` bytes before a multiple of 32 KiB of the file; with `long_size`
// the box's size is written in 64 bits (a 16-byte header). Empty when the
// file has no ftyp box first or no moov box after its mdat box.
QByteArray place_moov_cut(const QByteArray &file, std::uint64_t cut, bool long_size);

}  // namespace card
