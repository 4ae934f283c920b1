/*
 * Reads cluster chains from a volume's first FAT under a byte budget. ReadBudget::read refuses
 * reads past the card's end or beyond what is left. FatChains::entry fetches FAT bytes in 32 KiB
 * blocks and keeps each block it reads in m_blocks for later entries. chain follows entries from a
 * start cluster until an end mark, a limit or a repeat.
 */
#include "scan/fat_chains.h"

#include <algorithm>
#include <unordered_set>

bool ReadBudget::read(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len,
                      std::uint64_t end)
{
    // A read past the card's end fails without setting ran_out; only a shortfall of budget sets
    // it.
    if (len > left || pos >= end || len > end - pos) {
        ran_out = ran_out || len > left;
        return false;
    }
    left -= len;
    used += len;
    read_source(source, pos, buf, len, end);
    return true;
}

bool FatChains::entry(std::uint32_t c, std::uint32_t *value)
{
    const int bits = m_volume.entry_bits();
    // For FAT12, cluster 5 starts at byte 7 (5 * 12 / 8); being odd, its value is the high nibble
    // of byte 7 and all of byte 8.
    const std::uint64_t byte = std::uint64_t(c) * std::uint64_t(bits) / 8;
    const int width = bits == 32 ? 4 : 2;
    if (byte + std::uint64_t(width) > m_volume.fat_bytes)
        return false;
    // A FAT12 entry may straddle two blocks: read the bytes one by one.
    unsigned char b[4] = {};
    for (int k = 0; k < width; ++k) {
        const std::uint64_t at = byte + std::uint64_t(k);
        const std::uint64_t index = at / BLOCK;
        auto it = m_blocks.find(index);
        if (it == m_blocks.end()) {
            // The last block is cut to the FAT's size, so its read stays inside the FAT.
            std::vector<unsigned char> block(std::size_t(std::min<std::uint64_t>(BLOCK, m_volume.fat_bytes - index * BLOCK)));
            if (!m_budget.read(m_source, m_volume.fat_at + index * BLOCK, block.data(), block.size(), m_end))
                return false;
            it = m_blocks.emplace(index, std::move(block)).first;
        }
        if (at % BLOCK >= it->second.size())
            return false;
        b[k] = it->second[std::size_t(at % BLOCK)];
    }
    // An even FAT12 cluster takes the low twelve bits, an odd one the bits from the high nibble
    // up. FAT32 masks off the top four bits, while exFAT keeps all 32.
    if (bits == 12)
        *value = (c & 1) ? std::uint32_t(b[0] >> 4 | b[1] << 4) : std::uint32_t(b[0] | (b[1] & 0x0F) << 8);
    else if (bits == 16)
        *value = std::uint32_t(b[0] | b[1] << 8);
    else if (m_volume.kind == FsKind::Fat32)
        *value = (std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24)
                 & 0x0FFFFFFF;
    else
        *value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return true;
}

std::vector<std::uint32_t> FatChains::chain(std::uint32_t first, std::size_t most, bool *whole)
{
    std::vector<std::uint32_t> out;
    std::unordered_set<std::uint32_t> seen;
    bool ended = false;
    std::uint32_t c = first;
    // The seen set ends the walk at the first repeated cluster, so a looping FAT lists each
    // cluster once. A value of 0 or one out of range ends it through valid_cluster.
    while (m_volume.valid_cluster(c) && out.size() < most && seen.insert(c).second) {
        out.push_back(c);
        std::uint32_t next = 0;
        if (!entry(c, &next))
            break;
        const int bits = m_volume.entry_bits();
        // Values from these marks up end the chain with whole set, for example 0xFFFF on FAT16.
        const std::uint32_t end_mark = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8
                                     : m_volume.kind == FsKind::Fat32 ? 0x0FFFFFF8 : 0xFFFFFFF8;
        if (next >= end_mark) {
            ended = true;
            break;
        }
        c = next;
    }
    if (whole)
        *whole = ended;
    return out;
}
