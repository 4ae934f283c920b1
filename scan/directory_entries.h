// The entries of a FAT or exFAT directory, live and deleted, read from its
// bytes as they lie on the card. Nothing in them is trusted beyond what the
// entries' own structure holds: a long name counts only with its checksum,
// an exFAT entry set only with its set checksum; slots that hold together
// as neither are counted as damaged and passed over.
#pragma once

#include "scan/recorded_time.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

struct DirEntry {
    QString name;              // the long name where one holds; else the short name
    bool directory = false;
    bool deleted = false;      // marked deleted in its directory
    bool contiguous = false;   // exFAT: no FAT chain, its clusters follow one another
    std::uint32_t first_cluster = 0;
    std::uint64_t size = 0;
    RecordedTime written;      // the last-write time
    std::size_t offset = 0;    // of its first slot in the bytes read
};

struct DirectoryListing {
    std::vector<DirEntry> entries;  // in directory order, without "." and ".."
    bool ended = false;             // the end marker was reached
    std::uint32_t damaged = 0;      // slots passed over as not holding together
    // A FAT subdirectory's "." and ".." entries, when its bytes start with them.
    bool dots = false;
    std::uint32_t own_cluster = 0;
    std::uint32_t parent_cluster = 0;  // 0: the root
};

// `len` bytes of FAT directory slots (32 bytes each). `fat32`: the high
// word of a start cluster counts (FAT12 and FAT16 keep other things there).
// A deleted short name shows "_" for the first letter the file system
// overwrote, unless its long name survives with a matching checksum.
DirectoryListing read_fat_directory(const unsigned char *p, std::size_t len, bool fat32);

// `len` bytes of exFAT directory slots: file, stream extension and name
// entries, in use or deleted.
DirectoryListing read_exfat_directory(const unsigned char *p, std::size_t len);

// Whether a 512-byte sector could be part of a directory of either kind,
// and whether it holds the end marker. For telling directory clusters on
// the card by their structure.
enum class SectorLook { Neither, Entries, EntriesToEnd };
SectorLook fat_directory_sector(const unsigned char *sector);
SectorLook exfat_directory_sector(const unsigned char *sector);

// The checksum over an exFAT entry set of `slots` slots at `p`, computed
// as for the set in use (deleted entries have their in-use bit set back).
std::uint16_t exfat_set_checksum(const unsigned char *p, std::size_t slots);
// The checksum a FAT long name carries of its short name's 11 bytes.
std::uint8_t fat_short_name_checksum(const unsigned char *name11);
