/*
 * Builds the group table in a fixed order: marker-photo groups, all of kind 1 before kind 2 and so
 * on, then video triples only when there is no kind group, then QuickTime pairs, then single
 * starts, and later orphans. group_kind recovers a group's kind by subtracting the counters in
 * that same order, so the table order and counters must stay in step. drop_orphan_groups relies on
 * orphans being last.
 */
#include "scan/grouping.h"

#include "scan/scan_tables.h"

#include <algorithm>
#include <vector>

namespace {

// The next free slot of group_list; group_scan resets it to 0.
std::uint32_t stored_groups = 0;

// Appends a group, or counts it as dropped when the table is full.
VideoGroup *next_group()
{
    // When full, the caller's counter is not raised either, so counters match the stored groups.
    if (!group_list.room(stored_groups)) {
        ++dropped_finds.groups;
        return nullptr;
    }
    return &group_list[stored_groups++];
}

bool kind_group_at(std::uint32_t i, int k)
{
    // A kind-k group is photo, k videos, photo: for k = 2, starts i to i+3 must read photo, video,
    // video, photo.
    if (start_kind_at(i) != KIND_MARKER_PHOTO || start_kind_at(i + k + 1) != KIND_MARKER_PHOTO)
        return false;
    for (int j = 1; j <= k; ++j)
        if (start_kind_at(i + j) != KIND_VIDEO)
            return false;
    return true;
}

}  // namespace

namespace {

// The starts that no group above took as a piece, each a group of its own,
// in position order.
void single_groups(std::uint64_t card_end)
{
    // Collects the starts already used as pieces; heads and tails are not pieces, so a triple's
    // outer videos can still get a group of their own.
    std::vector<std::uint64_t> pieces;
    for (std::uint32_t g = 0; g < stored_groups; ++g)
        for (int k = 0; k < group_pieces(g); ++k)
            pieces.push_back(group_list[g].piece_pos[k]);
    std::sort(pieces.begin(), pieces.end());

    // Every find of both lists, by position: what ends a lone start's stretch.
    struct Find {
        std::uint64_t position;
        bool start;  // a video or QuickTime start
    };
    std::vector<Find> finds;
    finds.reserve(std::size_t(start_num) + qt_num);
    for (std::uint32_t i = 0; i < start_num; ++i)
        finds.push_back(Find{start_list[i].position, start_kind_at(i) == KIND_VIDEO});
    for (std::uint32_t j = 0; j < qt_num; ++j)
        finds.push_back(Find{qt_list[j], true});
    std::stable_sort(finds.begin(), finds.end(), [](const Find &a, const Find &b) { return a.position < b.position; });

    for (std::size_t i = 0; i < finds.size(); ++i) {
        const std::uint64_t at = finds[i].position;
        // A find gets its own group only if it is a start, no group's piece, and the first start
        // at its position, since both lists can name the same byte.
        if (!finds[i].start || std::binary_search(pieces.begin(), pieces.end(), at)
            || (i > 0 && finds[i - 1].position == at && finds[i - 1].start))
            continue;
        // Skips over finds at the same position, so the tail is the next distinct position.
        std::size_t next = i + 1;
        while (next < finds.size() && finds[next].position == at)
            ++next;
        VideoGroup *group = next_group();
        if (!group)
            continue;
        group->head_pos = at;
        group->piece_pos[0] = at;
        group->tail_pos = next < finds.size() ? finds[next].position : std::max(card_end, at);
        ++single_num;
    }
}

}  // namespace

void group_scan(std::uint64_t card_end)
{
    stored_groups = 0;
    const std::uint32_t starts = start_num;

    bool any_kind_group = false;
    // k is the outer loop so each kind's groups lie together in the table. A photo can close one
    // group and open the next.
    for (int k = 1; k <= MAX_KIND && starts > 0; ++k) {
        for (std::uint32_t i = 0; i < starts; ++i) {
            if (!kind_group_at(i, k))
                continue;
            any_kind_group = true;
            VideoGroup *group = next_group();
            if (!group)
                continue;
            group->head_pos = start_list[i].position;
            for (int j = 1; j <= k; ++j)
                group->piece_pos[j - 1] = start_list[i + j].position;
            group->tail_pos = start_list[i + k + 1].position;
            ++group_num[k - 1];
        }
    }

    if (!any_kind_group) {
        // Triples slide by one start: four videos in a row give two triples, each with its middle
        // start as the piece.
        for (std::uint32_t i = 0; i + 2 < starts; ++i) {
            if (start_kind_at(i) != KIND_VIDEO || start_kind_at(i + 1) != KIND_VIDEO
                || start_kind_at(i + 2) != KIND_VIDEO)
                continue;
            VideoGroup *group = next_group();
            if (!group)
                continue;
            group->head_pos = start_list[i].position;
            group->piece_pos[0] = start_list[i + 1].position;
            group->tail_pos = start_list[i + 2].position;
            ++triple_num;
        }
    }

    const std::uint32_t qts = qt_num;
    // n QuickTime starts give n - 1 groups, each from one start to the next; the last start, or
    // all starts when there are one or two, are left to single_groups.
    if (qts > 2) {
        for (std::uint32_t j = 0; j + 1 < qts; ++j) {
            VideoGroup *group = next_group();
            if (!group)
                continue;
            group->head_pos = qt_list[j];
            group->piece_pos[0] = qt_list[j];
            group->tail_pos = qt_list[j + 1];
            ++qt_group_num;
        }
    }

    single_groups(card_end);
}

bool add_orphan_group(std::uint64_t head, std::uint64_t tail)
{
    VideoGroup *group = next_group();
    if (!group)
        return false;
    group->head_pos = head;
    group->piece_pos[0] = head;
    group->tail_pos = tail;
    ++orphan_num;
    return true;
}

void drop_orphan_groups()
{
    // Orphans are the last groups, so shortening the fill index by their count removes exactly
    // them; min keeps it from wrapping.
    stored_groups -= std::min(stored_groups, orphan_num);
    orphan_num = 0;
}

std::uint32_t count_videos()
{
    std::uint32_t total = triple_num + qt_group_num + single_num + orphan_num;
    for (int k = 1; k <= MAX_KIND; ++k)
        total += static_cast<std::uint32_t>(k) * group_num[k - 1];
    return total;
}

int group_kind(std::uint32_t g)
{
    for (int k = 1; k <= MAX_KIND; ++k) {
        if (g < group_num[k - 1])
            return k;
        g -= group_num[k - 1];
    }
    if (g < triple_num)
        return GROUP_TRIPLE;
    g -= triple_num;
    if (g < qt_group_num)
        return GROUP_QUICKTIME;
    g -= qt_group_num;
    if (g < single_num)
        return GROUP_SINGLE;
    g -= single_num;
    return g < orphan_num ? GROUP_ORPHAN : GROUP_NONE;
}

int group_pieces(std::uint32_t g)
{
    const int kind = group_kind(g);
    // Triples, QuickTime, single and orphan groups each have one piece.
    if (kind == GROUP_NONE)
        return 0;
    return kind >= 1 ? kind : 1;
}

std::uint32_t group_count()
{
    std::uint32_t n = triple_num + qt_group_num + single_num + orphan_num;
    for (int k = 1; k <= MAX_KIND; ++k)
        n += group_num[k - 1];
    return n;
}
