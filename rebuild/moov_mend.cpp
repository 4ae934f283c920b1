#include "rebuild/moov_mend.h"

#include "media/box.h"
#include "media/box_tree.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/cut_box_rests.h"
#include "scan/moov_rest.h"
#include "scan/step_grids.h"

#include <cstring>
#include <vector>

namespace {

// Bytes of the card looked through at once for rests: the rest mostly lies
// a few clusters on (past the clusters of a file written beside this one),
// so the first look is short and each next one twice as long, up to BLOCK.
constexpr std::uint64_t FIRST_LOOK = std::uint64_t(256) << 10;
constexpr std::uint64_t BLOCK = std::uint64_t(8) << 20;

bool mend_one(CardMap &map, std::size_t index, ByteSource &source, std::uint64_t end, const StepGrids &grids,
              const CutBoxRests *rests, MoovMends *mends)
{
    const MapMoov &moov = map.moovs()[index];
    const unsigned char *bytes = map.moov_copy(moov);
    const std::vector<unsigned char> copy(bytes, bytes + moov.size);
    const media::TreeCheck check = media::check_movie_box(copy.data(), copy.size());
    if (check.holds)
        return false;
    ++mends->cut;
    const std::vector<MoovCut> cuts =
            moov_cuts(copy, moov.position, grid_origin_at(grids, moov.position), check.fails_at);
    if (cuts.empty())
        return false;
    if (const CutBoxRests::Answer *a = rests ? rests->answer(index, copy.data(), copy.size()) : nullptr) {
        if (!a->mended)
            return false;
        map.mend_copy(index, a->bytes);
        ++mends->mended;
        return true;
    }
    // The rest lies at the start of a cluster after the box's first part;
    // the clusters are looked at a stretch at a time, each read with room
    // for the longest rest after its last cluster. That room is kept for
    // the next stretch, so every byte is read once.
    const std::uint64_t longest_rest = copy.size() - cuts.front().at;
    const std::uint64_t room = (longest_rest + UNIT - 1) / UNIT * UNIT;
    const std::uint64_t first = moov.position + cuts.front().at + UNIT;
    std::vector<unsigned char> block;
    std::vector<unsigned char> mended;
    std::uint64_t held = 0;  // bytes of the block from `at` read already
    for (std::uint64_t at = first, look = FIRST_LOOK; at < end && at - first < REST_REACH;) {
        look = std::min(look, REST_REACH - (at - first));
        const std::uint64_t span = std::min<std::uint64_t>(look + room, end - at);
        if (block.size() < span)
            block.resize(span);
        if (span > held) {
            const ReadOutcome got = read_source(source, at + held, block.data() + held, span - held, end);
            mends->read += span - held;
            mends->unreadable += got.unreadable;
        }
        if (find_moov_rest(copy, cuts, block.data(), span, look, &mended)) {
            map.mend_copy(index, std::move(mended));
            ++mends->mended;
            return true;
        }
        held = span > look ? span - look : 0;
        std::memmove(block.data(), block.data() + look, held);
        at += look;
        look = std::min(2 * look, BLOCK);
    }
    return false;
}

}  // namespace

MoovMends mend_cut_moovs(CardMap &map, ByteSource &source, std::uint64_t end, const StepGrids &grids,
                         const CutBoxRests *rests)
{
    MoovMends mends;
    for (std::size_t i = 0; i < map.moovs().size() && mends.cut < CUT_BOXES; ++i) {
        const MapMoov &moov = map.moovs()[i];
        if (map.moov_copy(moov) && moov.size >= MOOV_MIN_SIZE)
            mend_one(map, i, source, end, grids, rests, &mends);
    }
    return mends;
}
