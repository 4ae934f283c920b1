/*
 * Scans the source up to `end` into plan inputs, plans the piece at Q against the given moov box,
 * writes all of its chunks or only the short-rebuild ones, and adds the plan's unreadable count to
 * the write's.
 */
#include "support/plan_and_write.h"

#include "rebuild/group_plans.h"
#include "rebuild/video_plan.h"

RebuildResult plan_and_write(ByteSource &source, std::uint64_t end, int n, std::uint64_t Q, const unsigned char *moov,
                             std::uint64_t moov_size, bool whole)
{
    const VideoPlan plan = plan_video(scan_plan_inputs(source, end, false), Q, moov, moov_size);
    RebuildResult result = write_plan(source, end, n, plan, whole ? ALL_CHUNKS : SHORT_REBUILD_CHUNKS);
    result.unreadable += plan.unreadable;
    return result;
}
