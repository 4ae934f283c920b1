// The boxes of a track's sample tables, written for an index made anew
// (index_writer.h) or cut to what the card holds (playable_index.h): one
// writer per table, so that both lay a table out alike. Each returns the
// whole box, header included.
#pragma once

#include "media/box.h"

#include <cstdint>
#include <vector>

namespace tables {

using Bytes = std::vector<unsigned char>;

void put32(Bytes &out, std::uint32_t v);
void put64(Bytes &out, std::uint64_t v);
void append(Bytes &out, const Bytes &more);
Bytes box(const char *type, const Bytes &payload);
Bytes copy(const media::Box &b);
// A box's children held whole, in order.
std::vector<media::Box> children(const media::Box &parent);
// The timescale of an mdhd box (mvhd is laid out alike up to it), 0 when
// unknown.
std::uint32_t timescale_of(const media::Box &header);

// (count, value) runs: sample durations, composition offsets.
struct Run {
    std::uint32_t count;
    std::uint32_t value;
};

// Chunks from `first_chunk` (counted from 1) on hold `per` samples each, of
// sample description `description`, until the next run's first chunk.
struct ChunkRun {
    std::uint32_t first_chunk;
    std::uint32_t per;
    std::uint32_t description;
};

Bytes stts(const std::vector<Run> &durations);
Bytes ctts(const std::vector<Run> &offsets, unsigned version);
Bytes stss(const std::vector<std::uint32_t> &keys);  // sample numbers from 1
Bytes stsc(const std::vector<ChunkRun> &runs);
// Every sample `uniform` bytes long, or (uniform 0) as `sizes` list them.
Bytes stsz(std::uint32_t uniform, std::uint32_t count, const std::vector<std::uint32_t> &sizes);
// stco, or co64 when an offset does not fit in 32 bits.
Bytes chunk_offsets(const std::vector<std::uint64_t> &offsets);

}  // namespace tables
