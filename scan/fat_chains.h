// Cluster chains read from a volume's first FAT, a block at a time as they
// are needed, every read counted against the reader's budget.
#pragma once

#include "scan/byte_source.h"
#include "scan/fat_volume.h"

#include <cstdint>
#include <map>
#include <vector>

// What the file-system reader may still read of the card.
struct ReadBudget {
    std::uint64_t left = 0;
    std::uint64_t used = 0;
    bool ran_out = false;
    // Reads `len` bytes at `pos` (below `end`, the card's size) when the
    // budget allows; false, and nothing read, when it does not.
    bool read(ByteSource &source, std::uint64_t pos, unsigned char *buf, std::uint64_t len, std::uint64_t end);
};

class FatChains
{
public:
    FatChains(ByteSource &source, std::uint64_t card_end, const FsVolume &volume, ReadBudget &budget)
        : m_source(source), m_end(card_end), m_volume(volume), m_budget(budget) {}

    // The chain from `first`, at most `most` clusters; it stops at the end
    // mark, at a free, bad or out-of-range entry, at a cluster met before,
    // or where the FAT could not be read. `whole` says it reached the end mark.
    std::vector<std::uint32_t> chain(std::uint32_t first, std::size_t most, bool *whole = nullptr);

private:
    // The entry of cluster `c`; false when its block cannot be read.
    bool entry(std::uint32_t c, std::uint32_t *value);

    static constexpr std::uint64_t BLOCK = 32768;
    ByteSource &m_source;
    std::uint64_t m_end;
    const FsVolume &m_volume;
    ReadBudget &m_budget;
    std::map<std::uint64_t, std::vector<unsigned char>> m_blocks;  // by block index
};
