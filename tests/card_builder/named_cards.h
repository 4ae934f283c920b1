// Cards whose file systems remember names and times, written by the real
// tools as a camera and its user leave them: FAT32 through mtools (times
// kept with mcopy -m, deletes with mdel and mdeltree, a later clip refilling
// a deleted one's clusters) and exFAT through mkfs.exfat -c 128K and the
// exfat FUSE driver on a loop device (deletes, or a quick format followed
// by new recordings). Each card is checked with fsck.fat or fsck.exfat.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace card {

// What happened to a file, as the manifest tells it.
enum class Fate {
    Live,       // on the card
    Deleted,    // deleted; its entry is marked so
    Formatted,  // on the card before a quick format
};

struct NamedFile {
    QString name;             // as written: "GX010047.MP4"
    QString folder;           // "DCIM/100MEDIA"
    QString recorded;         // the modification time set: "2024-05-03T14:22:10", exFAT with "+02:00"
    Fate fate = Fate::Live;
    bool folder_deleted = false;  // it went with its folder (mdeltree)
    std::uint64_t start = 0;  // card byte of its first cluster, where its first bytes were found
    std::uint64_t size = 0;
    // Its first bytes are still at `start`: no later file took its clusters.
    bool head_kept = true;
    QByteArray head;          // its first 4096 bytes, to tell it by

};

struct NamedCard {
    bool ok = false;
    QString error;
    QString skip;  // a tool or a permission is missing: why
    std::uint64_t size = 0;
    std::vector<NamedFile> files;  // in the order written
};

// 4 GiB (sparse) FAT32, 32 KiB clusters; in an MBR partition at
// `partition_at` unless it is 0.
NamedCard fat32_named_card(const QString &image, const QString &cache_dir, std::uint64_t partition_at);

// 1 GiB exFAT, 128 KiB clusters, in an MBR partition at `partition_at`
// unless it is 0. Needs root (a loop device) and /dev/fuse. The times are
// set with the driver in Europe/Zurich, so exFAT keeps +02:00 with them.
// `quick_format`: the card is formatted again once its first recordings
// are on it, and new ones are written.
NamedCard exfat_named_card(const QString &image, const QString &cache_dir, std::uint64_t partition_at,
                           bool quick_format);

}  // namespace card
