/*
 * Runs everything the scan does once the reading pass is over, in a fixed order: grouping,
 * planning each video (making thumbnails as well when previews are on), photo thumbnails, and
 * finally the done code. The count of source bytes read is sampled between the steps, so the log
 * can split the reading after the pass into grouping, plans, video thumbnails and photos. The kept
 * bytes are let go only after extraction_step returns, once every plan has been made.
 */
#include "recover/post_reading.h"

#include "drives/drive_table.h"
#include "rebuild/video_plan.h"
#include "recover/extraction_step.h"
#include "recover/memory_use.h"
#include "recover/plan_thumbnails.h"
#include "scan/card_map.h"
#include "scan/grouping.h"
#include "scan/kept_bytes.h"
#include "scan/photo_thumbnails.h"
#include "scan/scan_tables.h"
#include "scan/video_heads.h"

#include <QDebug>

void after_reading_phase(ScanProgress &progress, PhotoWork &photos, bool previews, VideoHeads *heads,
                         PlanningCheckpoints *checkpoints, KeptBytes *kept)
{
    log_memory_use("the reading pass");
    if (kept)
        qDebug().nospace() << "bytes kept for the plans: " << kept->bytes() << ", left out at the ceiling "
                           << kept->left_out();
    qDebug().nospace() << "card map: " << card_map.frames().size() << " frames, " << card_map.moovs().size()
                       << " moov boxes, " << card_map.bytes() << " bytes";
    const std::uint64_t read_before = source_bytes_read();
    // A negative groups_resumed() means no earlier grouping is being resumed, so the card is
    // grouped now; otherwise the earlier run's groups and its video_total stand as they are.
    if (!checkpoints || checkpoints->groups_resumed() < 0) {
        group_scan(source_size());
        video_total = count_videos();
    }
    const std::uint64_t read_by_grouping = source_bytes_read() - read_before;
    report_dropped_finds();
    log_memory_use("grouping");
    std::uint64_t read_by_thumbnails = 0;
    if (previews) {
        PlanThumbnails thumbnails(heads, [&](std::uint32_t n) { progress.video_thumbnail(n); },
                                  [&] { progress.idle(); });
        // read_by_thumbnails adds up only the reads inside this callback; the planning's own reads
        // fall outside it and end up in read_by_plans.
        extraction_step(progress, [&](std::uint32_t n) {
            const std::uint64_t before = source_bytes_read();
            // The pictures whose runs ended since the last plan are told
            // before this plan is, as recordings still to be planned.
            if (heads)
                heads->poll();
            progress.video_planned(n);
            thumbnails.planned(n, video_plans[n]);
            read_by_thumbnails += source_bytes_read() - before;
        }, checkpoints, kept);
        thumbnails.finish(video_total, progress);
        qDebug() << "video thumbnails from the reading pass:" << thumbnails.from_heads()
                 << "from the card:" << thumbnails.from_card();
        if (heads)
            qDebug() << "recording heads: pictures made" << heads->made().size() << "dropped at the ceiling"
                     << heads->dropped() << "boxes without a head" << heads->unmatched_boxes() << "kept at most"
                     << heads->kept_peak() << "bytes";
    } else {
        extraction_step(progress, [&](std::uint32_t n) { progress.video_planned(n); }, checkpoints, kept);
    }
    // Cleared only here, after extraction_step has made every plan that reads from the kept bytes.
    if (kept)
        kept->clear();
    log_memory_use(previews ? "the plans and video thumbnails" : "the plans");
    // The plans' share is what remains after the other shares are taken out, measured before the
    // photo step reads anything: with read_before 1000, a current count of 9000, grouping 2000 and
    // thumbnails 1500, plans get 4500.
    const std::uint64_t read_by_plans = source_bytes_read() - read_before - read_by_grouping - read_by_thumbnails;
    std::uint64_t checked = 0;
    for (const VideoPlan &plan : video_plans)
        checked += plan.checked;
    photo_thumbnail_step(photos, progress);
    log_memory_use("the photos");
    // Where the reading beyond the pass went, to tell a card read twice.
    qDebug().nospace() << "bytes read after the reading pass: grouping " << read_by_grouping << ", plans "
                       << read_by_plans << " (chunk checks " << checked << "), video thumbnails "
                       << read_by_thumbnails << ", photos "
                       << source_bytes_read() - read_before - read_by_grouping - read_by_plans - read_by_thumbnails;
    if (unreadable_bytes != 0)
        qDebug().nospace() << "unreadable bytes of the source, read as zeros: " << unreadable_bytes;
    // Sent last, after the photos, as the scan's final progress code.
    progress.code(CODE_SCAN_DONE);
}
