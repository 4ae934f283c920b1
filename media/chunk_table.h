// The chunk-offset table of a track, "stco" (32-bit entries) or "co64"
// (64-bit, in files past 4 GiB), bounded by its box: only entries whose
// bytes lie inside the box held in memory are ever read.
#pragma once

#include "media/box.h"

#include <cstdint>

struct ChunkTable {
    const unsigned char *offsets = nullptr;  // first entry, big-endian
    std::uint32_t entries = 0;
    std::uint32_t entry_size = 4;            // 4 (stco) or 8 (co64)
    // The box size and the entry count disagree; the table was cut to what
    // both allow.
    bool clipped = false;
};

// The stco or co64 box `box`, held whole.
ChunkTable read_chunk_table(const media::Box &box);

std::uint64_t chunk_offset(const ChunkTable &table, std::uint32_t j);
