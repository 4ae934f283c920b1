/*
 * Reads an exFAT boot region into an FsVolume. read_exfat_boot_region checks the boot sector's
 * signature, its zero bytes and every geometry field against the others and against the card's
 * room, then fills the volume. It then asks exfat_boot_checksum_matches whether sectors 0 to 10
 * agree with the checksum sector. A bad checksum only marks the volume, while a bad field rejects
 * it.
 */
#include "scan/exfat_volume.h"

#include <cstring>

namespace {

std::uint32_t le32(const unsigned char *b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint64_t le64(const unsigned char *b) { return le32(b) | std::uint64_t(le32(b + 4)) << 32; }

}  // namespace

bool exfat_boot_checksum_matches(const unsigned char *region, std::size_t len, std::uint32_t sector)
{
    // Twelve sectors are needed, eleven summed and the checksum sector after them; with 512-byte
    // sectors, len must be at least 6144.
    if (std::uint64_t(sector) * 12 > len)
        return false;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < std::size_t(sector) * 11; ++i) {
        if (i == 106 || i == 107 || i == 112)  // volume flags and percent in use change as it is used
            continue;
        // Rotates the sum right one bit, then adds the byte.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    const unsigned char *check = region + std::size_t(sector) * 11;
    // The checksum sector repeats the 32-bit sum every four bytes, and each copy must match.
    for (std::size_t i = 0; i < sector; i += 4)
        if (le32(check + i) != sum)
            return false;
    return true;
}

bool read_exfat_boot_region(const unsigned char *region, std::size_t len, std::uint64_t start, std::uint64_t room,
                            FsVolume *volume)
{
    const unsigned char *s = region;
    if (len < 512 || std::memcmp(s + 3, "EXFAT   ", 8) != 0 || s[510] != 0x55 || s[511] != 0xAA)
        return false;
    for (int i = 11; i < 64; ++i)
        if (s[i] != 0)
            return false;
    const unsigned sector_shift = s[108], cluster_shift = s[109], fats = s[110];
    // A shift of 9 to 12 gives 512 to 4096-byte sectors; the cluster bound keeps a cluster at most
    // 2^25 bytes (32 MiB).
    if (sector_shift < 9 || sector_shift > 12 || cluster_shift > 25 - sector_shift || fats < 1 || fats > 2)
        return false;
    const std::uint64_t sector = std::uint64_t(1) << sector_shift;
    const std::uint64_t volume_sectors = le64(s + 72), fat_offset = le32(s + 80), fat_length = le32(s + 84);
    const std::uint64_t heap_offset = le32(s + 88), clusters = le32(s + 92);
    const std::uint32_t root = le32(s + 96);
    // The FATs must fit between the reserved sectors and the heap. The FAT must hold four bytes
    // for each cluster and for the two first entries. The clusters must fit in the sectors after
    // the heap offset.
    if (volume_sectors == 0 || volume_sectors > room / sector || fat_offset < 24
        || heap_offset < fat_offset + fats * fat_length || heap_offset >= volume_sectors || clusters == 0
        || clusters > 0xFFFFFFF5 || (clusters + 2) * 4 > fat_length * sector
        || clusters > (volume_sectors - heap_offset) >> cluster_shift)
        return false;
    FsVolume v;
    v.kind = FsKind::Exfat;
    v.start = start;
    v.length = volume_sectors * sector;
    v.sector = std::uint32_t(sector);
    v.cluster_size = sector << cluster_shift;
    v.fat_at = start + fat_offset * sector;
    v.fat_bytes = fat_length * sector;
    v.heap_at = start + heap_offset * sector;
    v.clusters = std::uint32_t(clusters);
    v.root_cluster = root;
    if (!v.valid_cluster(root))
        return false;
    v.checksum_mismatch = !exfat_boot_checksum_matches(region, len, std::uint32_t(sector));
    *volume = v;
    return true;
}
