/*
 * Turns a FAT boot sector into an FsVolume and maps card bytes to clusters. read_fat_boot_sector
 * checks the parameter fields and places the heap after the reserved, FAT and fixed-root sectors.
 * It picks FAT12, FAT16 or FAT32 from the cluster count alone. cluster_of and entry_bits then work
 * from the fields it filled.
 */
#include "scan/fat_volume.h"

#include <algorithm>

namespace {

std::uint32_t le16(const unsigned char *b) { return std::uint32_t(b[0] | b[1] << 8); }
std::uint32_t le32(const unsigned char *b) { return le16(b) | le16(b + 2) << 16; }

bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Below these counts of clusters a FAT is FAT12, then FAT16: the count
// alone decides, whatever the label says.
constexpr std::uint64_t FAT12_BELOW = 4085;
constexpr std::uint64_t FAT16_BELOW = 65525;

}  // namespace

std::uint32_t FsVolume::cluster_of(std::uint64_t pos) const
{
    // A default FsVolume has cluster_size 0, which the division below cannot take.
    if (pos < heap_at || cluster_size == 0)
        return 0;
    // Clusters count from 2 at heap_at: with 32 KiB clusters, byte heap_at + 100000 gives 3 + 2 =
    // cluster 5.
    const std::uint64_t c = (pos - heap_at) / cluster_size + 2;
    return valid_cluster(c) ? std::uint32_t(c) : 0;
}

int FsVolume::entry_bits() const
{
    return kind == FsKind::Fat12 ? 12 : kind == FsKind::Fat16 ? 16 : 32;
}

bool read_fat_boot_sector(const unsigned char *s, std::size_t len, std::uint64_t start, std::uint64_t room,
                          FsVolume *volume)
{
    // The sector must start with a jump byte (0xEB or 0xE9) and end with 55 AA.
    if (len < 512 || s[510] != 0x55 || s[511] != 0xAA || !(s[0] == 0xEB || s[0] == 0xE9))
        return false;
    const std::uint32_t sector = le16(s + 11), per_cluster = s[13], reserved = le16(s + 14), fats = s[16];
    const std::uint32_t root_entries = le16(s + 17), media = s[21];
    // A 16-bit count of 0 defers to the 32-bit field, as larger volumes need.
    const std::uint64_t total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
    const std::uint64_t fat_sectors = le16(s + 22) ? le16(s + 22) : le32(s + 36);
    // The media byte must be 0xF0 or 0xF8 to 0xFF.
    if (sector < 512 || sector > 4096 || !power_of_two(sector) || !power_of_two(per_cluster) || reserved == 0
        || fats == 0 || fats > 4 || (media != 0xF0 && media < 0xF8) || total == 0 || fat_sectors == 0)
        return false;
    // The fixed root rounds up to whole sectors: 512 entries of 32 bytes in 512-byte sectors take
    // 32 sectors.
    const std::uint64_t root_sectors = (std::uint64_t(root_entries) * 32 + sector - 1) / sector;
    const std::uint64_t heap = reserved + fats * fat_sectors + root_sectors;
    if (heap >= total || total * sector > room)
        return false;
    // For example, 62500 data sectors at 8 per cluster give 7812 clusters, which is FAT16.
    const std::uint64_t clusters = (total - heap) / per_cluster;
    FsVolume v;
    v.kind = clusters < FAT12_BELOW ? FsKind::Fat12 : clusters < FAT16_BELOW ? FsKind::Fat16 : FsKind::Fat32;
    v.start = start;
    v.length = total * sector;
    v.sector = sector;
    v.cluster_size = std::uint64_t(per_cluster) * sector;
    v.fat_at = start + std::uint64_t(reserved) * sector;
    v.fat_bytes = fat_sectors * sector;
    v.heap_at = start + heap * sector;
    // Capped at 0x0FFFFFF5 so the count stays within the 28 bits a FAT32 entry uses.
    v.clusters = std::uint32_t(std::min<std::uint64_t>(clusters, 0x0FFFFFF5));
    // The FAT must have an entry for every cluster.
    if ((std::uint64_t(v.clusters) + 2) * std::uint64_t(v.entry_bits()) / 8 > v.fat_bytes || clusters == 0)
        return false;
    if (v.kind == FsKind::Fat32) {
        v.root_cluster = le32(s + 44);
        // A FAT32 volume has no fixed root and only the 32-bit FAT size, and its root cluster must
        // exist.
        if (root_entries != 0 || le16(s + 22) != 0 || !v.valid_cluster(v.root_cluster))
            return false;
    } else {
        if (root_entries == 0)
            return false;
        v.root_at = start + (std::uint64_t(reserved) + fats * fat_sectors) * sector;
        v.root_bytes = std::uint64_t(root_entries) * 32;
    }
    *volume = v;
    return true;
}
