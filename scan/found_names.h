// The names, folders, recording times and cluster extents the card's file
// systems still hold for files, live, deleted or in a folder no directory
// reaches any more, by the card byte where each file's first cluster lies.
// Filled at the end of the reading pass (found_names_reader.h); the scan's
// video and photo starts are matched against it by position.
#pragma once

#include "scan/fat_volume.h"
#include "scan/recorded_time.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum class EntryReach {
    Live,       // in use, in a directory reached from the root
    Deleted,    // marked deleted, or in a deleted directory
    Unreached,  // in a directory cluster no directory reaches (deleted or formatted away)
};

struct CardExtent {
    std::uint64_t at = 0;      // card byte
    std::uint64_t length = 0;  // bytes of the file from there
};

enum class ExtentOrigin {
    None,          // nothing the file system says about where the rest lies
    ClusterChain,  // a live file's chain in the FAT
    Contiguous,    // an exFAT file marked as using no FAT chain (live or deleted)
};

struct NamedEntry {
    QString name;             // as the entry holds it: "GX010047.MP4"
    QString folder;           // "DCIM/100MEDIA"; "" in the root
    bool folder_known = false;
    RecordedTime recorded;    // the entry's last-write time
    std::uint64_t size = 0;   // bytes, as the entry holds it
    std::uint64_t start = 0;  // card byte of its first cluster
    EntryReach reach = EntryReach::Live;
    int partition = 0;        // the partition table's number; 0: the whole card
    // The file's bytes on the card, in file order, where the file system
    // says; `extents_whole` when they add up to `size`.
    std::vector<CardExtent> extents;
    ExtentOrigin origin = ExtentOrigin::None;
    bool extents_whole = false;
};

struct CardNames {
    // Entries past this are counted in `dropped`: far beyond a card's files.
    static constexpr std::size_t ENTRIES_MOST = 1u << 20;

    std::vector<FsVolume> volumes;
    std::vector<NamedEntry> entries;  // files only, ordered by start
    std::uint64_t bytes_read = 0;     // by the reader, all through the byte source
    std::uint64_t dropped = 0;
    QStringList notes;                // what did not hold together, for the scan's log

    void clear();
    // The entries whose first cluster lies at card byte `start`.
    std::vector<const NamedEntry *> at(std::uint64_t start) const;
};

// The last scan's.
extern CardNames card_names;

enum class FindKind { Video, Photo };

// The entry that names the video or photo found at `start`, whose file has
// `find_size` bytes (0: not known); null when none does for certain. An
// entry counts only when its extension says the same kind of file. A live
// entry owns its clusters: one that agrees names the file. Otherwise every
// entry that agrees in kind and whose size equals `find_size` must give
// the same name and time, or no name is given.
const NamedEntry *name_for_find(std::uint64_t start, FindKind kind, std::uint64_t find_size);

// For the planner: the entries whose first cluster lies at `start` and
// whose file system says where the rest of the file lies (`extents`, in
// file order, and `origin`: a live file's FAT chain, or an exFAT file
// marked contiguous, live or deleted). Candidates only: a deleted file's
// clusters may hold another file's bytes now, and a damaged FAT may chain
// anywhere, so each extent is checked like any other candidate.
std::vector<const NamedEntry *> file_system_extents_at(std::uint64_t start);

// Whether a file name's extension is one of a camera's videos or photos.
bool name_of_kind(const QString &name, FindKind kind);
