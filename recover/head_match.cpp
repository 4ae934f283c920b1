#include "recover/head_match.h"

#include "recover/plan_writer.h"

bool head_fits_plan(const HeadThumbnail &picture, const VideoPlan &plan)
{
    if (!plan.error.isEmpty() || plan.index != IndexOrigin::Recorded || !plan.head.empty()
        || plan.piece != picture.start || plan.moov.size() != picture.box_size
        || box_hash(plan.moov.data(), plan.moov.size()) != picture.box_hash)
        return false;
    // The file's first bytes are the start's own (an mdat header the writer
    // makes only points at the same box); the chunks up to the reach must
    // lie where the head had them, end to end.
    std::uint64_t covered = 0;
    const std::uint32_t count = plan.chunks_for(ALL_CHUNKS);
    for (std::uint32_t j = 0; j < count && covered < picture.reach; ++j) {
        const PlannedChunk &c = plan.chunks[j];
        if (c.skipped || c.located == ChunkSource::None || c.card_pos != picture.start + c.offset
            || (c.first != c.length && c.rest_at != c.card_pos + c.first))
            return false;
        if (covered != 0 && c.offset != covered)
            return false;
        covered = c.offset + c.length;
    }
    return covered >= picture.reach;
}
