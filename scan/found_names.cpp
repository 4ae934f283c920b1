/*
 * Keeps the names read from the card's file systems in the global card_names and finds which
 * directory entries claim a found file's start byte. name_for_find prefers live entries with the
 * right extension. Failing those, it takes other entries whose size matches the find. It names the
 * file only when every claimant agrees on name, folder and recorded time.
 */
#include "scan/found_names.h"

#include <algorithm>

CardNames card_names;

void CardNames::clear()
{
    // Swapping with empty vectors frees their memory, which clear() on a vector keeps.
    std::vector<FsVolume>().swap(volumes);
    std::vector<NamedEntry>().swap(entries);
    bytes_read = 0;
    dropped = 0;
    notes.clear();
}

std::vector<const NamedEntry *> CardNames::at(std::uint64_t start) const
{
    std::vector<const NamedEntry *> out;
    // The binary search needs entries sorted by start, which puts claimants of one start next to
    // each other.
    auto it = std::lower_bound(entries.begin(), entries.end(), start,
                               [](const NamedEntry &e, std::uint64_t s) { return e.start < s; });
    for (; it != entries.end() && it->start == start; ++it)
        out.push_back(&*it);
    return out;
}

std::vector<const NamedEntry *> file_system_extents_at(std::uint64_t start)
{
    std::vector<const NamedEntry *> out;
    for (const NamedEntry *e : card_names.at(start))
        if (e->origin != ExtentOrigin::None && !e->extents.empty())
            out.push_back(e);
    return out;
}

bool name_of_kind(const QString &name, FindKind kind)
{
    static const QStringList videos = {"mp4", "mov", "m4v", "lrv", "3gp", "insv"};
    static const QStringList photos = {"jpg", "jpeg", "thm", "insp"};
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // The extension after the last dot, lowercased: "clip.MP4" counts as video, "a.tar" as
    // neither.
    const QString ext = name.mid(dot + 1).toLower();
    return (kind == FindKind::Video ? videos : photos).contains(ext);
}

namespace {

bool same_file(const NamedEntry &a, const NamedEntry &b)
{
    // Recorded times compare by their ISO text.
    return a.name == b.name && a.folder_known == b.folder_known && a.folder == b.folder
           && a.recorded.iso() == b.recorded.iso();
}

// One entry when all agree on it, else none.
const NamedEntry *agreed(const std::vector<const NamedEntry *> &claimants)
{
    if (claimants.empty())
        return nullptr;
    for (const NamedEntry *e : claimants)
        if (!same_file(*e, *claimants.front()))
            return nullptr;
    return claimants.front();
}

}  // namespace

const NamedEntry *name_for_find(std::uint64_t start, FindKind kind, std::uint64_t find_size)
{
    std::vector<const NamedEntry *> live, sized;
    for (const NamedEntry *e : card_names.at(start)) {
        if (!name_of_kind(e->name, kind))
            continue;
        if (e->reach == EntryReach::Live)
            live.push_back(e);
        else if (find_size != 0 && e->size == find_size)
            sized.push_back(e);
    }
    // Live entries outrank the rest: live entries that disagree give no name, with no fallback to
    // sized ones. With find_size 0, no entry that is not live can claim the file.
    if (!live.empty())
        return agreed(live);
    return agreed(sized);
}
