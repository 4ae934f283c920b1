// An exFAT volume's boot region: its main boot sector, or the backup twelve
// sectors on when the main one does not hold together, each checked
// against the boot region's checksum sector.
#pragma once

#include "scan/fat_volume.h"

#include <cstddef>
#include <cstdint>

// The volume of the boot region in `region` (`len` bytes: the boot sector,
// and the eleven after it for the checksum), at card byte `start` with
// `room` bytes of the card from there. A region whose checksum does not
// match is taken all the same, marked so, when its fields hold together.
bool read_exfat_boot_region(const unsigned char *region, std::size_t len, std::uint64_t start, std::uint64_t room,
                            FsVolume *volume);

// Whether the boot region's checksum sector (its twelfth) matches sectors
// 0 to 10 of `sector`-byte sectors; false when `len` does not hold them.
bool exfat_boot_checksum_matches(const unsigned char *region, std::size_t len, std::uint32_t sector);
