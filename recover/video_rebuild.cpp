/*
 * Rebuilds video `n` from the scan source: the first overload plans it from the source with `Q`
 * and the given moov bytes, then writes the plan; the second opens the scan source itself, and if
 * that fails returns a result holding only the file name and the reason.
 */
#include "recover/video_rebuild.h"
#include "recover/scan_source.h"

#include "drives/drive_table.h"
#include "rebuild/group_plans.h"
#include "rebuild/video_plan.h"

#include <QDebug>

RebuildResult rebuild_video(ByteSource &source, std::uint64_t end, int n, std::uint64_t Q, const unsigned char *moov,
                            std::uint64_t moov_size, bool short_rebuild)
{
    const VideoPlan plan = plan_video(scan_plan_inputs(source, end, false), Q, moov, moov_size);
    RebuildResult result = write_plan(source, end, n, plan, short_rebuild ? SHORT_REBUILD_CHUNKS : ALL_CHUNKS);
    // The unreadable count covers the planning's reads as well as the writing's.
    result.unreadable += plan.unreadable;
    return result;
}

RebuildResult rebuild_video(int n, std::uint64_t Q, const unsigned char *moov, std::uint64_t moov_size,
                            bool short_rebuild)
{
    QString why;
    std::unique_ptr<FileSource> source = open_scan_source(&why);
    if (!source) {
        RebuildResult result;
        result.file_name = rebuild_file_name(n);
        qDebug().noquote() << "filename_save ==" << result.file_name;
        result.error = QStringLiteral("cannot open %1: %2").arg(source_path(), why);
        return result;
    }
    // The source's whole size is the end, so every byte below it is expected to exist.
    return rebuild_video(*source, source_size(), n, Q, moov, moov_size, short_rebuild);
}
