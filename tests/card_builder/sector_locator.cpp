/*
 * Finds where a file's bytes lie inside a card region, one sector-sized piece at a time. Every
 * whole sector of the region is first indexed by hash. The file is then walked in 512-byte pieces,
 * and each piece is first tried at the sector right after the one before it, so contiguous runs
 * grow into a single extent. Only when that fails is the piece looked up by hash, or by a linear
 * scan if it is a short final piece.
 */
#include "card_builder/sector_locator.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace card {

namespace {

constexpr std::uint64_t SECTOR = 512;

// Hashes exactly one full sector, so the index serves only whole-sector lookups; a shorter last
// piece of the file never uses it.
std::size_t sector_hash(const char *p) { return std::hash<std::string_view>()(std::string_view(p, SECTOR)); }

}  // namespace

bool locate_sectors(const QByteArray &region, std::uint64_t base, const QByteArray &file, std::vector<Extent> *extents,
                    QString *error)
{
    // A trailing partial sector of the region is left out of the index and can never match.
    const std::uint64_t sectors = std::uint64_t(region.size()) / SECTOR;
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> index;
    for (std::uint64_t s = 0; s < sectors; ++s)
        index[sector_hash(region.constData() + s * SECTOR)].push_back(std::uint32_t(s));

    extents->clear();
    const std::uint64_t size = std::uint64_t(file.size());
    // Starts at the largest value, which matches() always rejects because it is not below
    // `sectors`, so the first piece always goes through the search.
    std::uint64_t expected = ~std::uint64_t(0);  // the sector right after the last one placed
    // True when sector s already lies inside an extent placed for this file, so two pieces of the
    // file are not put on the same image sector.
    auto used = [&](std::uint64_t s) {
        for (const Extent &e : *extents)
            if (s * SECTOR >= e.card_pos - base && s * SECTOR < e.card_pos - base + e.length)
                return true;
        return false;
    };
    for (std::uint64_t at = 0; at < size; at += SECTOR) {
        const std::uint64_t n = std::min(SECTOR, size - at);
        const char *want = file.constData() + at;
        auto matches = [&](std::uint64_t s) {
            return s < sectors && std::memcmp(region.constData() + s * SECTOR, want, n) == 0;
        };
        std::uint64_t found = ~std::uint64_t(0);
        // Continuing the previous extent wins over every other copy, and used() is not checked in
        // that case.
        if (matches(expected)) {
            found = expected;
        } else if (n == SECTOR) {
            // Files of one kind share their first sectors (a JPEG's tables,
            // say): the place where the file goes on matching longest wins.
            std::uint64_t longest = 0;
            const auto it = index.find(sector_hash(want));
            if (it != index.end())
                for (const std::uint32_t s : it->second) {
                    if (!matches(s) || used(s))
                        continue;
                    std::uint64_t run = 1;
                    // Counts the following whole sectors that also agree: a candidate whose next
                    // two sectors match gets run 3 and beats one with run 1; on a tie the earlier
                    // candidate stays.
                    while (at + (run + 1) * SECTOR <= size && s + run < sectors
                           && std::memcmp(region.constData() + (s + run) * SECTOR, want + run * SECTOR, SECTOR) == 0)
                        ++run;
                    if (run > longest) {
                        longest = run;
                        found = s;
                    }
                }
        } else {
            // A short last piece compares only its n bytes, and takes the first unused sector in
            // region order.
            for (std::uint64_t s = 0; s < sectors && found == ~std::uint64_t(0); ++s)
                if (matches(s) && !used(s))
                    found = s;
        }
        if (found == ~std::uint64_t(0)) {
            *error = QStringLiteral("byte %1 of the file is nowhere on the card").arg(at);
            return false;
        }
        const std::uint64_t pos = base + found * SECTOR;
        // A piece found right after the last extent lengthens it; for example, 512 bytes at sector
        // 10 followed by a piece at sector 11 become one extent of 1024 bytes.
        if (!extents->empty() && found == expected)
            extents->back().length += n;
        else
            extents->push_back({pos, at, n});
        expected = found + 1;
    }
    return true;
}

}  // namespace card
