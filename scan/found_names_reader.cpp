/*
 * Finds each volume's file system from its boot region, walks every directory reachable from each
 * root, and then takes in the lost directory runs the reading pass found. Finally it turns every
 * file entry into a NamedEntry in card_names, with its folder path, reach and extents, sorted by
 * first-cluster byte. The Reader keeps shared state across all of these steps: a folder table
 * indexed by int, the folder-naming entries used to place lost folders, and a per-volume set of
 * directory clusters already read, which stops loops and double reads. All reads draw on one
 * ReadBudget. The calls must run in read_found_names' order: walk_volumes sizes the per-volume
 * tables that take_lost and finish index.
 */
#include "scan/found_names_reader.h"

#include "scan/directory_entries.h"
#include "scan/exfat_volume.h"
#include "scan/fat_chains.h"
#include "scan/found_names.h"
#include "scan/lost_directories.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

// read_directory turns this into a cluster cap of DIRECTORY_MOST / cluster_size + 1; with 32 KiB
// clusters that is 65.
constexpr std::uint64_t DIRECTORY_MOST = 2u * 1024 * 1024;  // bytes of one directory read
// add_folder refuses folders past this and counts them in m_folders_dropped.
constexpr std::size_t FOLDERS_MOST = 65536;
// Caps both the depth to which subfolders are queued and the recursion in folder_path.
constexpr int DEPTH_MOST = 32;
constexpr std::uint64_t BOOT_REGION = 12;  // exFAT: boot sector, extended ones, OEM, checksum
// Both exFAT boot regions, in sectors of up to 4 KiB.
constexpr std::uint64_t BOOT_COPY = 2 * BOOT_REGION * 4096;

// A run of directory bytes read: a folder reached from a root, or one told
// by its structure.
struct Folder {
    int volume = 0;
    // Only folders walked from a root are reached; lost ones get their path from folder_path
    // instead.
    bool reached = false;
    bool deleted = false;      // reached through a deleted directory entry
    bool is_root = false;
    QString path;              // known for every folder reached
    std::uint32_t cluster = 0; // its first cluster; 0 for a FAT12/16 root
    // Set only for lost FAT runs, from their ".." entry; a parent of 0 is taken to mean the root.
    bool parent_known = false; // a FAT folder's ".." entry
    std::uint32_t parent = 0;
};

// A directory entry naming a folder, by the clusters it says the folder has.
struct FolderName {
    int volume;
    std::uint32_t first;
    // For an exFAT folder marked contiguous, the clusters its size covers; otherwise 1.
    // folder_path matches a lost folder whose first cluster lies in [first, first + span).
    std::uint32_t span;  // clusters known to follow the first
    QString name;
    // Index into m_folders.
    int holder;          // the folder holding the entry
};

// A file entry with the folder that held it, kept until finish turns it into a NamedEntry.
struct FileFound {
    int folder;
    DirEntry entry;
};

// A folder waiting to be read. `deleted` is true when it or any folder on its path was deleted;
// `contiguous` means its clusters are read in a row rather than along the FAT.
struct Queued {
    int volume;
    std::uint32_t first;
    std::uint64_t size;
    bool contiguous;
    bool deleted;
    QString path;
    int depth;
};

std::uint64_t clusters_for(std::uint64_t bytes, std::uint64_t cluster_size)
{
    // Rounds up: 100000 bytes with 32768-byte clusters gives 3 + 1 = 4; 0 bytes gives 0.
    return bytes / cluster_size + (bytes % cluster_size != 0);
}

class Reader
{
public:
    // For example, a 32 GiB card gets 256 MiB, while a 64 MiB card's 512 KiB is raised to 1 MiB.
    Reader(ByteSource &source, std::uint64_t size, std::uint64_t budget) : m_source(source), m_size(size)
    {
        // A card's size / 128; a small volume's boot region, FAT and root
        // alone may cost more than that, so never less than 1 MiB.
        m_budget.left = budget ? budget : std::max<std::uint64_t>(size / 128, 1u << 20);
    }

    void find_volume(std::uint64_t start, std::uint64_t room, int partition, const BootCopies &boots);
    void walk_volumes();
    void take_lost(const LostDirectories &lost);
    void finish();

private:
    // A kept boot copy serves the read only when the whole range lies inside it; otherwise the
    // read goes to the source and counts against the budget. A failed read or an exhausted budget
    // returns false.
    bool read(std::uint64_t pos, std::vector<unsigned char> &buf, std::uint64_t len, const BootCopies &copies = {})
    {
        // What the reading pass kept needs no read.
        auto kept = copies.upper_bound(pos);
        // upper_bound then one step back gives the copy starting at or before pos, the only one
        // that can hold it.
        if (kept != copies.begin()) {
            --kept;
            const std::uint64_t from = pos - kept->first;
            // Written as a subtraction so that `from + len` cannot overflow.
            if (from <= kept->second.size() && len <= kept->second.size() - from) {
                buf.assign(kept->second.begin() + std::ptrdiff_t(from), kept->second.begin() + std::ptrdiff_t(from + len));
                return true;
            }
        }
        // Zero-filled first, so the buffer has its full length even if the source gives less.
        buf.assign(std::size_t(len), 0);
        return m_budget.read(m_source, pos, buf.data(), len, m_size);
    }
    int add_folder(const Folder &f);
    void walk(int v);
    bool read_directory(const Queued &q, std::vector<unsigned char> &bytes, std::vector<std::uint32_t> &clusters);
    void take_listing(int folder, const DirectoryListing &listing, std::vector<Queued> *queue, int depth);
    bool folder_path(int folder, int depth, QString *path);
    NamedEntry named(const FileFound &f);

    ByteSource &m_source;
    std::uint64_t m_size;
    ReadBudget m_budget;
    std::vector<std::unique_ptr<FatChains>> m_chains;
    std::vector<std::set<std::uint32_t>> m_read;  // per volume: directory clusters read
    std::vector<Folder> m_folders;
    std::vector<FolderName> m_names;
    std::vector<FileFound> m_files;
    std::map<std::pair<int, std::uint32_t>, int> m_lost_folders;  // exFAT: by volume and cluster
    std::uint64_t m_damaged = 0;
    std::uint64_t m_folders_dropped = 0;
};

// Tries the exFAT main region, then the FAT boot sector, then FAT32's copy at sector 6, and last
// the exFAT backup region. A volume is added only when one of them parses.
void Reader::find_volume(std::uint64_t start, std::uint64_t room, int partition, const BootCopies &boots)
{
    std::vector<unsigned char> region;
    if (!read(start, region, BOOT_REGION * 512, boots))
        return;
    FsVolume v;
    bool found = false;
    // The first parse assumes 512-byte sectors; when the region declares larger ones, the twelve
    // sectors are read again at that size and parsed again.
    if (read_exfat_boot_region(region.data(), region.size(), start, room, &v)) {
        if (v.sector > 512 && read(start, region, BOOT_REGION * v.sector, boots))
            read_exfat_boot_region(region.data(), region.size(), start, room, &v);
        found = true;
        if (v.checksum_mismatch) {
            // The backup region twelve sectors on, when it holds together.
            std::vector<unsigned char> backup;
            FsVolume b;
            // The backup replaces the main region only if its own checksum matches; otherwise the
            // mismatch stays and is noted below.
            if (read(start + BOOT_REGION * v.sector, backup, BOOT_REGION * v.sector, boots)
                && read_exfat_boot_region(backup.data(), backup.size(), start, room, &b) && !b.checksum_mismatch) {
                v = b;
                v.from_backup = true;
            }
        }
    } else if (read_fat_boot_sector(region.data(), region.size(), start, room, &v)) {
        found = true;
    } else if (read_fat_boot_sector(region.data() + 6 * 512, 512, start, room, &v)) {
        // FAT32 keeps a copy of its boot sector at sector 6.
        found = v.kind == FsKind::Fat32;
        v.from_backup = true;
    } else {
        std::vector<unsigned char> backup;
        if (read(start + BOOT_REGION * 512, backup, BOOT_REGION * 512, boots)
            && read_exfat_boot_region(backup.data(), backup.size(), start, room, &v)) {
            found = true;
            v.from_backup = true;
        }
    }
    if (!found)
        return;
    v.partition = partition;
    if (v.from_backup)
        card_names.notes << QStringLiteral("partition %1: the boot sector is damaged; its backup was read").arg(partition);
    if (v.checksum_mismatch)
        card_names.notes << QStringLiteral("partition %1: the boot region's checksum does not match").arg(partition);
    card_names.volumes.push_back(v);
}

int Reader::add_folder(const Folder &f)
{
    // Callers skip a folder when this returns -1.
    if (m_folders.size() >= FOLDERS_MOST) {
        ++m_folders_dropped;
        return -1;
    }
    m_folders.push_back(f);
    return int(m_folders.size() - 1);
}

// Chooses the directory's clusters in one of four ways, depending on whether it is contiguous,
// live or deleted, and its format. It then reads them in order, marking each in m_read. It returns
// false when any listed cluster was read before, and keeps what was read up to a failed read.
bool Reader::read_directory(const Queued &q, std::vector<unsigned char> &bytes, std::vector<std::uint32_t> &clusters)
{
    const FsVolume &v = card_names.volumes[std::size_t(q.volume)];
    // The +1 lets a directory of exactly DIRECTORY_MOST bytes fit whole.
    const std::size_t most = std::size_t(DIRECTORY_MOST / v.cluster_size) + 1;
    if (q.contiguous) {
        const std::uint64_t n = std::min<std::uint64_t>(clusters_for(q.size, v.cluster_size), most);
        // Stops at the first cluster past the heap, so a size that runs off the volume is cut
        // short.
        for (std::uint64_t k = 0; k < n && v.valid_cluster(q.first + k); ++k)
            clusters.push_back(std::uint32_t(q.first + k));
    } else if (!q.deleted) {
        clusters = m_chains[std::size_t(q.volume)]->chain(q.first, most);
    } else if (v.kind == FsKind::Exfat) {
        clusters.push_back(q.first);  // its chain is no longer the file system's word
    } else {
        // A deleted FAT folder's chain is gone: its clusters are read on
        // while they follow one another, up to its end marker.
        for (std::uint64_t c = q.first; clusters.size() < most && v.valid_cluster(c); ++c) {
            std::vector<unsigned char> cluster;
            if (m_read[std::size_t(q.volume)].count(std::uint32_t(c)) || !read(v.cluster_at(std::uint32_t(c)), cluster, v.cluster_size))
                break;
            if (c != q.first && fat_directory_sector(cluster.data()) == SectorLook::Neither)
                break;
            clusters.push_back(std::uint32_t(c));
            bytes.insert(bytes.end(), cluster.begin(), cluster.end());
            const DirectoryListing probe = read_fat_directory(cluster.data(), cluster.size(), v.kind == FsKind::Fat32);
            if (probe.ended || (c != q.first && probe.dots))
                break;
        }
        // Marked only after the probing loop; inside it, the check uses clusters read by earlier
        // directories.
        for (std::uint32_t c : clusters)
            m_read[std::size_t(q.volume)].insert(c);
        return !bytes.empty();
    }
    for (std::uint32_t c : clusters) {
        if (!m_read[std::size_t(q.volume)].insert(c).second)
            return false;  // a loop, or a folder read before
        std::vector<unsigned char> cluster;
        if (!read(v.cluster_at(c), cluster, v.cluster_size))
            break;
        bytes.insert(bytes.end(), cluster.begin(), cluster.end());
    }
    return !bytes.empty();
}

// Files go to m_files. A subfolder with a valid first cluster is recorded in m_names for
// lost-folder matching, and it is queued only when a queue is given and the depth is under the
// cap. Lost folders pass no queue, so their subfolders are named but never walked.
void Reader::take_listing(int folder, const DirectoryListing &listing, std::vector<Queued> *queue, int depth)
{
    const Folder &f = m_folders[std::size_t(folder)];
    const FsVolume &v = card_names.volumes[std::size_t(f.volume)];
    m_damaged += listing.damaged;
    for (const DirEntry &e : listing.entries) {
        if (!e.directory) {
            m_files.push_back(FileFound{folder, e});
            continue;
        }
        if (!v.valid_cluster(e.first_cluster))
            continue;
        // For example, a contiguous folder of 65536 bytes with 32 KiB clusters spans 2; the span
        // is held between 1 and the volume's cluster count.
        const std::uint32_t span = e.contiguous ? std::uint32_t(std::max<std::uint64_t>(
                                           1, std::min<std::uint64_t>(clusters_for(e.size, v.cluster_size), v.clusters)))
                                                : 1;
        m_names.push_back(FolderName{f.volume, e.first_cluster, span, e.name, folder});
        if (queue && depth < DEPTH_MOST)
            queue->push_back(Queued{f.volume, e.first_cluster, e.size, e.contiguous, f.deleted || e.deleted,
                                    f.path.isEmpty() ? e.name : f.path + QLatin1Char('/') + e.name, depth + 1});
    }
}

// Walks one volume breadth-first, by index into `queue`. Entries for deleted folders are held back
// until the live queue is used up, then appended once, so every live folder claims its clusters in
// m_read first.
void Reader::walk(int vi)
{
    const FsVolume &v = card_names.volumes[std::size_t(vi)];
    const bool fat32 = v.kind == FsKind::Fat32;
    auto listing_of = [&](const std::vector<unsigned char> &bytes) {
        return v.kind == FsKind::Exfat ? read_exfat_directory(bytes.data(), bytes.size())
                                       : read_fat_directory(bytes.data(), bytes.size(), fat32);
    };
    std::vector<Queued> queue;
    Folder root;
    root.volume = vi;
    root.reached = true;
    root.is_root = true;
    root.cluster = v.root_cluster;
    const int root_folder = add_folder(root);
    if (root_folder < 0)
        return;
    std::vector<unsigned char> bytes;
    // A root cluster of 0 means a fixed FAT12/16 root read straight from root_at; any other root
    // is read through read_directory, which marks its clusters.
    if (v.root_cluster == 0) {
        if (!read(v.root_at, bytes, std::min(v.root_bytes, DIRECTORY_MOST)))
            return;
    } else {
        std::vector<std::uint32_t> clusters;
        if (!read_directory(Queued{vi, v.root_cluster, 0, false, false, QString(), 0}, bytes, clusters))
            return;
    }
    take_listing(root_folder, listing_of(bytes), &queue, 0);
    // Live folders first: a deleted folder's clusters may belong to a live
    // one now, whose files must not pass for deleted ones of the old path.
    std::vector<Queued> deleted;
    bool live_done = false;
    for (std::size_t i = 0;; ++i) {
        // Once the live folders run out, the held-back deleted ones are added; a second
        // exhaustion, or none held back, ends the walk.
        if (i == queue.size()) {
            if (live_done || deleted.empty())
                break;
            live_done = true;
            queue.insert(queue.end(), deleted.begin(), deleted.end());
        }
        // A copy: take_listing appends to `queue`, which may move its elements.
        const Queued q = queue[i];
        if (q.deleted && !live_done) {
            deleted.push_back(q);
            continue;
        }
        // A folder read through another path, or one that is a live folder's now, is skipped.
        if (m_read[std::size_t(vi)].count(q.first))
            continue;
        std::vector<unsigned char> dir;
        std::vector<std::uint32_t> clusters;
        if (!read_directory(q, dir, clusters))
            continue;
        const DirectoryListing listing = listing_of(dir);
        // A deleted FAT folder's first cluster may hold something else now:
        // its "." entry must name that cluster.
        if (q.deleted && v.kind != FsKind::Exfat && (!listing.dots || listing.own_cluster != q.first))
            continue;
        Folder f;
        f.volume = vi;
        f.reached = true;
        f.deleted = q.deleted;
        f.path = q.path;
        f.cluster = q.first;
        const int folder = add_folder(f);
        if (folder >= 0)
            take_listing(folder, listing, &queue, q.depth);
    }
}

void Reader::walk_volumes()
{
    // Sized here, after every find_volume, because walk, take_lost and named index these by
    // volume.
    m_read.resize(card_names.volumes.size());
    for (const FsVolume &v : card_names.volumes)
        m_chains.push_back(std::make_unique<FatChains>(m_source, m_size, v, m_budget));
    for (std::size_t i = 0; i < card_names.volumes.size(); ++i)
        walk(int(i));
}

// Assigns each lost run to a volume of the same format whose heap holds it; with overlaps, the
// last such volume in the list wins. Runs in clusters the walk already read are skipped. A FAT run
// becomes one unreached folder, while exFAT entries are grouped into one unreached folder per
// cluster through m_lost_folders.
void Reader::take_lost(const LostDirectories &lost)
{
    std::uint64_t elsewhere = 0;
    for (const LostRun &run : lost.runs()) {
        int vi = -1;
        for (std::size_t i = 0; i < card_names.volumes.size(); ++i) {
            const FsVolume &v = card_names.volumes[i];
            if ((v.kind == FsKind::Exfat) == run.exfat && run.at >= v.heap_at && run.at - v.start < v.length)
                vi = int(i);
        }
        if (vi < 0)
            continue;
        const FsVolume &v = card_names.volumes[std::size_t(vi)];
        const std::set<std::uint32_t> &read_already = m_read[std::size_t(vi)];
        if (!run.exfat) {
            const DirectoryListing listing = read_fat_directory(run.bytes.data(), run.bytes.size(), v.kind == FsKind::Fat32);
            // The run is a folder the walk already read.
            if (read_already.count(v.cluster_of(run.at)))
                continue;
            // Its "." entry names its own cluster: where the volume puts
            // that cluster must be where the run lies, or the run is of
            // another format's geometry, and its clusters cannot be placed.
            if (!listing.dots || !v.valid_cluster(listing.own_cluster) || v.cluster_at(listing.own_cluster) != run.at) {
                ++elsewhere;
                continue;
            }
            Folder f;
            f.volume = vi;
            f.cluster = listing.own_cluster;
            f.parent_known = true;
            f.parent = listing.parent_cluster;
            const int folder = add_folder(f);
            if (folder >= 0)
                take_listing(folder, listing, nullptr, 0);
            continue;
        }
        // exFAT: each entry in the folder of the cluster it lies in.
        const DirectoryListing listing = read_exfat_directory(run.bytes.data(), run.bytes.size());
        m_damaged += listing.damaged;
        for (const DirEntry &e : listing.entries) {
            // Entries of one run may lie in different clusters, and each cluster is its own
            // folder; cluster 0 means the byte lies outside the heap.
            const std::uint32_t c = v.cluster_of(run.at + e.offset);
            if (c == 0 || read_already.count(c))
                continue;
            auto it = m_lost_folders.find({vi, c});
            if (it == m_lost_folders.end()) {
                Folder f;
                f.volume = vi;
                f.cluster = c;
                const int folder = add_folder(f);
                if (folder < 0)
                    continue;
                it = m_lost_folders.emplace(std::make_pair(vi, c), folder).first;
            }
            DirectoryListing one;
            one.entries.push_back(e);
            // Passed one entry at a time so that each lands in the folder of its own cluster.
            take_listing(it->second, one, nullptr, 0);
        }
    }
    if (elsewhere)
        card_names.notes << QStringLiteral("%1 lost folders lie where no volume of this card puts their clusters").arg(elsewhere);
    if (lost.dropped())
        card_names.notes << QStringLiteral("%1 lost folder runs past the memory ceiling were left out").arg(lost.dropped());
}

// A lost folder's path: the entries naming its cluster, in folders whose
// own paths are known, must all give the same one.
bool Reader::folder_path(int folder, int depth, QString *path)
{
    // A lost folder's path is built from every m_names entry whose span covers its first cluster
    // and that is held by another folder. If its ".." is known, the entry must also be held by
    // that parent. A holder of unknown path, or two names that differ (DCIM/100MEDIA against
    // DCIM/101MEDIA), gives no path. The depth cap ends cycles among lost folders.
    const Folder &f = m_folders[std::size_t(folder)];
    if (f.reached) {
        *path = f.path;
        return true;
    }
    if (depth > DEPTH_MOST)
        return false;
    bool any = false;
    QString agreed;
    for (const FolderName &n : m_names) {
        if (n.volume != f.volume || f.cluster < n.first || f.cluster - n.first >= n.span || n.holder == folder)
            continue;
        const Folder &holder = m_folders[std::size_t(n.holder)];
        // When the parent is 0, the holder must be the root; otherwise its first cluster must be
        // the parent's.
        if (f.parent_known && (f.parent == 0 ? !holder.is_root : holder.cluster != f.parent))
            continue;
        QString above;
        if (!folder_path(n.holder, depth + 1, &above))
            return false;
        const QString mine = above.isEmpty() ? n.name : above + QLatin1Char('/') + n.name;
        if (any && mine != agreed)
            return false;
        any = true;
        agreed = mine;
    }
    *path = agreed;
    return any;
}

// Reach comes from the folder: unreached for lost ones, deleted when the folder or the entry is
// deleted, and live otherwise. Only contiguous entries and live chained ones get extents; a
// deleted chained entry keeps origin None.
NamedEntry Reader::named(const FileFound &found)
{
    const Folder &f = m_folders[std::size_t(found.folder)];
    const FsVolume &v = card_names.volumes[std::size_t(f.volume)];
    const DirEntry &e = found.entry;
    NamedEntry n;
    n.name = e.name;
    n.folder_known = folder_path(found.folder, 0, &n.folder);
    n.recorded = e.written;
    n.size = e.size;
    n.start = v.cluster_at(e.first_cluster);
    n.partition = v.partition;
    n.reach = !f.reached ? EntryReach::Unreached : (f.deleted || e.deleted) ? EntryReach::Deleted : EntryReach::Live;
    const std::uint64_t want = clusters_for(e.size, v.cluster_size);
    if (e.contiguous) {
        // Cluster numbers start at 2, so the last one is clusters + 1. With 1000 clusters, first
        // 990 and want 12, 1002 <= 1002 passes.
        if (e.first_cluster + want <= std::uint64_t(v.clusters) + 2) {
            n.extents.push_back(CardExtent{n.start, e.size});
            n.origin = ExtentOrigin::Contiguous;
            n.extents_whole = true;
        }
    } else if (n.reach == EntryReach::Live) {
        bool ended = false;
        const std::vector<std::uint32_t> chain =
                m_chains[std::size_t(f.volume)]->chain(e.first_cluster, std::size_t(std::min<std::uint64_t>(want, v.clusters)), &ended);
        std::uint64_t offset = 0;
        for (const std::uint32_t c : chain) {
            // The last cluster adds only the remainder. With size 70000 on 32 KiB clusters and
            // chain 5, 6, 9, the extents are {at(5), 65536} and {at(9), 4464}, which is whole.
            const std::uint64_t length = std::min(v.cluster_size, e.size - offset);
            const std::uint64_t at = v.cluster_at(c);
            // A cluster that follows the last extent on the card lengthens it rather than opening
            // a new one.
            if (!n.extents.empty() && n.extents.back().at + n.extents.back().length == at)
                n.extents.back().length += length;
            else
                n.extents.push_back(CardExtent{at, length});
            offset += length;
        }
        n.origin = ExtentOrigin::ClusterChain;
        n.extents_whole = offset == e.size;
    }
    return n;
}

void Reader::finish()
{
    for (const FileFound &f : m_files) {
        const FsVolume &v = card_names.volumes[std::size_t(m_folders[std::size_t(f.folder)].volume)];
        // A zero-size file or one with no valid first cluster has no start to match, so it is left
        // out.
        if (f.entry.size == 0 || !v.valid_cluster(f.entry.first_cluster))
            continue;
        if (card_names.entries.size() >= CardNames::ENTRIES_MOST) {
            ++card_names.dropped;
            continue;
        }
        card_names.entries.push_back(named(f));
    }
    // A stable sort, so entries sharing a start keep their walk order, with lost folders' entries
    // after the reached ones.
    std::stable_sort(card_names.entries.begin(), card_names.entries.end(),
                     [](const NamedEntry &a, const NamedEntry &b) { return a.start < b.start; });
    card_names.bytes_read = m_budget.used;
    if (m_damaged)
        card_names.notes << QStringLiteral("%1 directory slots did not hold together and were passed over").arg(m_damaged);
    if (m_budget.ran_out)
        card_names.notes << QStringLiteral("the file systems' reading stopped at its budget of %1 bytes").arg(m_budget.used);
    if (m_folders_dropped || card_names.dropped)
        card_names.notes << QStringLiteral("%1 folders and %2 files past the ceilings were left out")
                                    .arg(m_folders_dropped).arg(card_names.dropped);
}

}  // namespace

// Copies up to BOOT_COPY bytes from each volume start that falls inside the buffer; a start near
// the buffer's end gets a shorter copy. read() then serves only ranges lying wholly inside a copy
// and goes to the source for the rest.
void keep_boot_regions(const unsigned char *buf, std::uint64_t at, std::size_t len, const PartitionTable &table,
                       BootCopies *copies)
{
    auto keep = [&](std::uint64_t start) {
        if (start < at || start - at >= len)
            return;
        const std::size_t from = std::size_t(start - at);
        const std::size_t n = std::size_t(std::min<std::uint64_t>(BOOT_COPY, len - from));
        (*copies)[start].assign(buf + from, buf + from + n);
    };
    if (table.kind == TableKind::None)
        keep(0);
    for (const Partition &p : table.partitions)
        keep(p.start);
}

// Clears card_names first and reuses it whole; find_volume runs for every volume before the walk
// because walk_volumes sizes its tables from the volume list.
void read_found_names(ByteSource &source, std::uint64_t size, const PartitionTable &table, const LostDirectories &lost,
                      const BootCopies &boots, std::uint64_t budget)
{
    card_names.clear();
    Reader reader(source, size, budget);
    if (table.kind == TableKind::None)
        reader.find_volume(0, size, 0, boots);
    for (const Partition &p : table.partitions)
        reader.find_volume(p.start, p.length, p.number, boots);
    reader.walk_volumes();
    reader.take_lost(lost);
    reader.finish();
}
