/*
 * Finds where the rest of a moov box that was cut on a cluster boundary lies. moov_cuts lists the
 * grid boundaries inside the box up to just past where its tables fail, each paired with the next
 * header that must stand after it. find_moov_rest tries each unit start of a block against each
 * cut. It builds the whole box only when that header would read as a box header.
 */
#include "scan/moov_rest.h"

#include "media/box.h"
#include "media/box_tree.h"
#include "scan/chunk_rule.h"
#include "scan/step_grids.h"

#include <cstring>

namespace {

// Boundaries of one box that may hold the cut.
constexpr std::size_t CUTS_TRIED = 256;

// Whether a box header of the moov box's kind could stand at p.
bool header_could_stand(const unsigned char *p, std::uint64_t left)
{
    const std::uint32_t size = media::be32(p);
    // The size must be at least a header's 8 bytes and within what is left of the box, and the
    // code must start with a lowercase letter.
    return size >= 8 && size <= left && media::is_four_cc(p + 4) && p[4] >= 'a' && p[4] <= 'z';
}

// The box put together from its first part and a rest at `rest`, when it holds.
bool try_rest(const std::vector<unsigned char> &copy, const MoovCut &cut, const unsigned char *rest,
              std::vector<unsigned char> *out)
{
    out->assign(copy.begin(), copy.begin() + std::ptrdiff_t(cut.at));
    out->insert(out->end(), rest, rest + (copy.size() - cut.at));
    return media::check_movie_box(out->data(), out->size()).holds;
}

}  // namespace

std::uint64_t grid_origin_at(const StepGrids &grids, std::uint64_t position)
{
    for (const GridRegion &r : grids.regions())
        if (position >= r.from && position < r.to)
            return r.origin % UNIT;
    // A position in no region is taken as lying on a grid of origin 0.
    return 0;
}

bool cut_in_first_child(const media::MoovStart &header, std::uint64_t position, std::uint64_t grid)
{
    if (!header.found || header.size == 0)
        return false;
    // For example, with 32 KiB units, grid 0 and position 32,760, the boundary lies 8 bytes in.
    const std::uint64_t boundary = (grid + UNIT - position % UNIT) % UNIT;  // from the box's first byte
    return boundary >= header.header && boundary < header.header + media::SHORT_HEADER;
}

bool header_rest_at(const unsigned char *b, unsigned k)
{
    if (k == 0 || k > HEADER_CUT_MOST)
        return false;
    // Only bytes from the cut on are checked: for k of 4 or less all of "moov", for k 6 just "ov".
    for (unsigned i = k > 4 ? k : 4; i < 8; ++i)
        if (b[i] != "moov"[i - 4])
            return false;
    const unsigned char *child = b + 8;
    const std::uint32_t size = media::be32(child);
    return std::memcmp(child + 4, "mvhd", 4) == 0 && ((child[8] == 0 && size == 108) || (child[8] == 1 && size == 120));
}

std::vector<MoovCut> moov_cuts(const std::vector<unsigned char> &copy, std::uint64_t position, std::uint64_t grid,
                               std::uint64_t fails_at)
{
    std::vector<MoovCut> cuts;
    const std::uint64_t first = (grid + UNIT - position % UNIT) % UNIT;  // first boundary after the box's start
    // A box starting on a boundary has its first cut a full unit in; cuts stop LONGEST_HEADER past
    // fails_at and inside the copy.
    for (std::uint64_t at = first == 0 ? UNIT : first; at <= fails_at + media::LONGEST_HEADER && at < copy.size();
         at += UNIT) {
        const std::uint64_t header = media::next_header_after(copy.data(), copy.size(), at);
        // A cut is kept only when its header ends past the cut, so some header bytes lie in the
        // rest; past CUTS_TRIED cuts, later ones are dropped.
        if (header != 0 && header + 8 <= copy.size() && header + 8 > at && cuts.size() < CUTS_TRIED)
            cuts.push_back(MoovCut{at, header});
    }
    return cuts;
}

bool find_moov_rest(const std::vector<unsigned char> &copy, const std::vector<MoovCut> &cuts,
                    const unsigned char *block, std::uint64_t span, std::uint64_t look,
                    std::vector<unsigned char> *mended)
{
    for (std::uint64_t c = 0; c < look && c < span; c += UNIT) {
        for (const MoovCut &cut : cuts) {
            const std::uint64_t need = copy.size() - cut.at;
            if (need > span - c)
                continue;
            // The header's bytes, those before the cut from the first part.
            unsigned char header[8];
            for (std::uint64_t i = 0; i < 8; ++i) {
                const std::uint64_t at = cut.header + i;
                // Header bytes before the cut come from the first part, those after it from the
                // candidate rest.
                header[i] = at < cut.at ? copy[at] : block[c + (at - cut.at)];
            }
            if (!header_could_stand(header, copy.size() - cut.header))
                continue;
            if (try_rest(copy, cut, block + c, mended))
                return true;
        }
    }
    return false;
}
