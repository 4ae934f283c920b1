#include "recover/post_reading.h"

#include "drives/drive_table.h"
#include "rebuild/video_plan.h"
#include "recover/extraction_step.h"
#include "recover/plan_thumbnails.h"
#include "scan/grouping.h"
#include "scan/photo_thumbnails.h"
#include "scan/scan_tables.h"

#include <QDebug>

void after_reading_phase(ScanProgress &progress, PhotoWork &photos, bool previews, VideoHeads *heads)
{
    group_scan(source_size());
    video_total = count_videos();
    report_dropped_finds();
    if (previews) {
        PlanThumbnails thumbnails(heads, [&](std::uint32_t n) { progress.video_thumbnail(n); },
                                  [&] { progress.idle(); });
        extraction_step(progress, [&](std::uint32_t n) {
            progress.video_planned(n);
            thumbnails.planned(n, video_plans[n]);
        });
        thumbnails.finish(video_total, progress);
        qDebug() << "video thumbnails from the reading pass:" << thumbnails.from_heads()
                 << "from the card:" << thumbnails.from_card();
    } else {
        extraction_step(progress, [&](std::uint32_t n) { progress.video_planned(n); });
    }
    photo_thumbnail_step(photos, progress);
    if (unreadable_bytes != 0)
        qDebug().nospace() << "unreadable bytes of the source, read as zeros: " << unreadable_bytes;
    progress.code(CODE_SCAN_DONE);
}
