#include "recover/head_match.h"

#include "recover/plan_writer.h"

namespace {

// Whether the picture's extents put file bytes [offset, offset + length) at
// card_pos onwards, as one piece of a planned chunk lies.
bool extents_hold(const std::vector<HeadExtent> &extents, std::uint64_t offset, std::uint64_t card_pos,
                  std::uint64_t length)
{
    for (const HeadExtent &e : extents) {
        if (length == 0)
            return true;
        if (offset < e.file_offset || offset >= e.file_offset + e.length)
            continue;
        const std::uint64_t into = offset - e.file_offset;
        if (e.card_pos + into != card_pos)
            return false;
        const std::uint64_t n = std::min(length, e.length - into);
        offset += n;
        card_pos += n;
        length -= n;
    }
    return length == 0;
}

}  // namespace

bool head_fits_plan(const HeadThumbnail &picture, const VideoPlan &plan)
{
    if (!plan.error.isEmpty() || plan.index != IndexOrigin::Recorded || !plan.head.empty()
        || plan.piece != picture.start || plan.moov.size() != picture.box_size
        || box_hash(plan.moov.data(), plan.moov.size()) != picture.box_hash)
        return false;
    // The file's first bytes are the start's own (an mdat header the writer
    // makes only points at the same box); the chunks up to the reach must
    // lie end to end where the head had them.
    std::uint64_t covered = 0;
    const std::uint32_t count = plan.chunks_for(ALL_CHUNKS);
    for (std::uint32_t j = 0; j < count && covered < picture.reach; ++j) {
        const PlannedChunk &c = plan.chunks[j];
        if (c.skipped || c.located == ChunkSource::None || (covered != 0 && c.offset != covered)
            || c.offset >= picture.reach)
            return false;
        const std::uint64_t wanted = std::min<std::uint64_t>(c.length, picture.reach - c.offset);
        const std::uint64_t first = std::min<std::uint64_t>(c.first, wanted);
        if (!extents_hold(picture.extents, c.offset, c.card_pos, first)
            || !extents_hold(picture.extents, c.offset + first, c.rest_at, wanted - first))
            return false;
        covered = c.offset + c.length;
    }
    return covered >= picture.reach;
}
