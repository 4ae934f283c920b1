#include "rebuild/orphan_boxes.h"

#include "media/track.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"

#include <algorithm>

namespace {

// Orphan files made per card at most: each is planned like any file.
constexpr std::size_t ORPHANS_KEPT = 4096;

// Where the file of the box at `moov` began, or none when its tables do
// not tell or the file could not have lain there.
bool file_start_of(const MapMoov &moov, const unsigned char *bytes, const StepGrids &grids, std::uint64_t *start)
{
    const std::vector<media::Track> tracks = media::Track::all_of(bytes, moov.size);
    const media::Track video = media::Track::video_of(bytes, moov.size);
    if (video.kind() != media::TrackKind::Video || video.chunks().entries < 2)
        return false;
    // A box written before its data (its chunks lie past it) says nothing
    // of where its file began.
    if (chunk_offset(video.chunks(), 0) > moov.size)
        return false;
    const std::uint64_t data = media::data_end(tracks);
    if (data == 0 || data > moov.position)
        return false;
    const std::uint64_t Q = moov.position - data;
    for (const GridRegion &r : grids.regions())
        if (Q >= r.from && Q < r.to) {
            *start = Q;
            return Q % UNIT == r.origin % UNIT;
        }
    return false;
}

}  // namespace

void add_orphan_groups(const CardMap &map, std::vector<MoovChoice> &choices, ByteSource *source, std::uint64_t end,
                       const StepGrids &grids)
{
    drop_orphan_groups();
    choices.resize(std::min<std::size_t>(choices.size(), count_videos()));
    std::vector<bool> taken(map.moovs().size(), false);
    for (const MoovChoice &c : choices)
        if (c.found)
            taken[c.box] = true;

    std::vector<unsigned char> read;
    for (std::size_t i = 0; i < map.moovs().size() && orphan_num < ORPHANS_KEPT; ++i) {
        const MapMoov &moov = map.moovs()[i];
        if (taken[i] || moov.size < MOOV_MIN_SIZE || moov.size > MOOV_BUF_SIZE)
            continue;
        const unsigned char *bytes = map.moov_copy(moov);
        if (!bytes) {
            if (!source)
                continue;
            read.resize(moov.size);
            map.moov_bytes(moov, source, end, read.data());
            bytes = read.data();
        }
        std::uint64_t Q = 0;
        // Its first byte is often a later recording's start now, the
        // clusters handed out again from the same place.
        if (!file_start_of(moov, bytes, grids, &Q))
            continue;
        if (!add_orphan_group(Q, moov.position + moov.size))
            break;
        MoovChoice c;
        c.found = true;
        c.box = i;
        c.position = moov.position;
        c.size = moov.size;
        choices.push_back(c);
    }
    video_total = count_videos();
}
