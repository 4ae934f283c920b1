#include "rebuild/moov_mend.h"

#include "media/box.h"
#include "media/box_tree.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/step_grids.h"

#include <cstring>
#include <vector>

namespace {

// How far past a cut box its rest is looked for, and the boxes looked at
// per card.
constexpr std::uint64_t REST_REACH = std::uint64_t(64) << 20;
constexpr std::uint32_t CUT_BOXES = 64;
// Boundaries of one box that may hold the cut.
constexpr std::size_t CUTS_TRIED = 256;

// A cut at `at` bytes into the box, and the first header that must stand
// from there on: after the cut, or one the cut runs through.
struct Cut {
    std::uint64_t at;
    std::uint64_t header;  // from the box's first byte
};

// The grid origin of the partition (or source) the position lies in.
std::uint64_t grid_of(const StepGrids &grids, std::uint64_t position)
{
    for (const GridRegion &r : grids.regions())
        if (position >= r.from && position < r.to)
            return r.origin % UNIT;
    return 0;
}

std::vector<Cut> cuts_of(const std::vector<unsigned char> &copy, std::uint64_t position, std::uint64_t grid,
                         std::uint64_t fails_at)
{
    std::vector<Cut> cuts;
    const std::uint64_t first = (grid + UNIT - position % UNIT) % UNIT;  // first boundary after the box's start
    for (std::uint64_t at = first == 0 ? UNIT : first; at <= fails_at + media::LONGEST_HEADER && at < copy.size();
         at += UNIT) {
        const std::uint64_t header = media::next_header_after(copy.data(), copy.size(), at);
        if (header != 0 && header + 8 <= copy.size() && header + 8 > at && cuts.size() < CUTS_TRIED)
            cuts.push_back(Cut{at, header});
    }
    return cuts;
}

// Whether a box header of the moov box's kind could stand at p.
bool header_could_stand(const unsigned char *p, std::uint64_t left)
{
    const std::uint32_t size = media::be32(p);
    return size >= 8 && size <= left && media::is_four_cc(p + 4) && p[4] >= 'a' && p[4] <= 'z';
}

// The box put together from its first part and a rest at `rest`, when it holds.
bool try_rest(const std::vector<unsigned char> &copy, const Cut &cut, const unsigned char *rest,
              std::vector<unsigned char> *out)
{
    out->assign(copy.begin(), copy.begin() + std::ptrdiff_t(cut.at));
    out->insert(out->end(), rest, rest + (copy.size() - cut.at));
    return media::check_movie_box(out->data(), out->size()).holds;
}

// Bytes of the card looked through at once for rests: the rest mostly lies
// a few clusters on (past the clusters of a file written beside this one),
// so the first look is short and each next one twice as long, up to BLOCK.
constexpr std::uint64_t FIRST_LOOK = std::uint64_t(256) << 10;
constexpr std::uint64_t BLOCK = std::uint64_t(8) << 20;

bool mend_one(CardMap &map, std::size_t index, ByteSource &source, std::uint64_t end, const StepGrids &grids,
              MoovMends *mends)
{
    const MapMoov &moov = map.moovs()[index];
    const unsigned char *bytes = map.moov_copy(moov);
    const std::vector<unsigned char> copy(bytes, bytes + moov.size);
    const media::TreeCheck check = media::check_movie_box(copy.data(), copy.size());
    if (check.holds)
        return false;
    ++mends->cut;
    const std::vector<Cut> cuts = cuts_of(copy, moov.position, grid_of(grids, moov.position), check.fails_at);
    if (cuts.empty())
        return false;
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
        for (std::uint64_t c = 0; c < look && c < span; c += UNIT) {
            for (const Cut &cut : cuts) {
                const std::uint64_t need = copy.size() - cut.at;
                if (need > span - c)
                    continue;
                // The header's bytes, those before the cut from the first part.
                unsigned char header[8];
                for (std::uint64_t i = 0; i < 8; ++i) {
                    const std::uint64_t at = cut.header + i;
                    header[i] = at < cut.at ? copy[at] : block[c + (at - cut.at)];
                }
                if (!header_could_stand(header, copy.size() - cut.header))
                    continue;
                if (try_rest(copy, cut, block.data() + c, &mended)) {
                    map.mend_copy(index, std::move(mended));
                    ++mends->mended;
                    return true;
                }
            }
        }
        held = span > look ? span - look : 0;
        std::memmove(block.data(), block.data() + look, held);
        at += look;
        look = std::min(2 * look, BLOCK);
    }
    return false;
}

}  // namespace

MoovMends mend_cut_moovs(CardMap &map, ByteSource &source, std::uint64_t end, const StepGrids &grids)
{
    MoovMends mends;
    for (std::size_t i = 0; i < map.moovs().size() && mends.cut < CUT_BOXES; ++i) {
        const MapMoov &moov = map.moovs()[i];
        if (map.moov_copy(moov) && moov.size >= MOOV_MIN_SIZE)
            mend_one(map, i, source, end, grids, &mends);
    }
    return mends;
}
