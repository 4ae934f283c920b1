// A FAT12, FAT16, FAT32 or exFAT volume as its boot sector describes it:
// where its FATs, its root directory and its clusters lie on the card.
// Every field is checked against the others and against the space the
// volume has on the card before the volume is taken.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FsKind { Fat12, Fat16, Fat32, Exfat };

struct FsVolume {
    FsKind kind = FsKind::Fat32;
    int partition = 0;                // the partition table's number; 0: the whole card
    std::uint64_t start = 0;          // its boot sector's byte on the card
    std::uint64_t length = 0;         // bytes, cut at the card's end
    std::uint32_t sector = 512;
    std::uint64_t cluster_size = 0;
    std::uint64_t fat_at = 0;         // the first FAT's byte on the card
    std::uint64_t fat_bytes = 0;
    std::uint64_t root_at = 0;        // FAT12 and FAT16: the fixed root directory
    std::uint64_t root_bytes = 0;
    std::uint32_t root_cluster = 0;   // FAT32 and exFAT
    std::uint64_t heap_at = 0;        // cluster 2's byte on the card
    std::uint32_t clusters = 0;       // clusters 2 to clusters + 1 exist
    bool from_backup = false;         // the main boot sector did not hold together
    bool checksum_mismatch = false;   // exFAT: the boot region's checksum did not match

    bool valid_cluster(std::uint64_t c) const { return c >= 2 && c < std::uint64_t(clusters) + 2; }
    std::uint64_t cluster_at(std::uint32_t c) const { return heap_at + (std::uint64_t(c) - 2) * cluster_size; }
    // The cluster holding card byte `pos`; 0 outside the heap.
    std::uint32_t cluster_of(std::uint64_t pos) const;
    // Bits of one FAT entry: 12, 16 or 32 (28 of them count on FAT32).
    int entry_bits() const;
};

// The volume whose FAT boot sector is `s` (`len` bytes, at least 512),
// found at card byte `start` with `room` bytes of the card from there.
bool read_fat_boot_sector(const unsigned char *s, std::size_t len, std::uint64_t start, std::uint64_t room,
                          FsVolume *volume);
