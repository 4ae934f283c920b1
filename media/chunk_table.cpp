/*
 * Reads a stco or co64 box in place. The table points into the box's own bytes, and chunk_offset
 * decodes one entry by its width.
 */
#include "media/chunk_table.h"

#include <algorithm>

ChunkTable read_chunk_table(const media::Box &box)
{
    ChunkTable table;
    // Version and flags, entry count: 8 bytes before the entries.
    if (!box.whole() || box.payload_size() < 8)
        return table;
    table.entry_size = box.is("co64") ? 8 : 4;
    const unsigned char *p = box.payload();
    const std::uint64_t room = (box.payload_size() - 8) / table.entry_size;
    const std::uint64_t counted = media::be32(p + 4);
    // The smaller of room and count bounds every read: 20 payload bytes with a count of 5 give
    // room for (20-8)/4 = 3 entries, so 3 entries are kept and the table is marked clipped.
    const std::uint64_t entries = std::min(room, counted);
    table.clipped = entries != room || entries != counted;
    table.entries = static_cast<std::uint32_t>(entries);
    table.offsets = p + 8;
    return table;
}

std::uint64_t chunk_offset(const ChunkTable &table, std::uint32_t j)
{
    const unsigned char *e = table.offsets + std::uint64_t(j) * table.entry_size;
    return table.entry_size == 8 ? media::be64(e) : media::be32(e);
}
