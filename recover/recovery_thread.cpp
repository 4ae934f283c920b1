/*
 * Runs a recovery on its own thread. The chosen video and photo numbers are narrowed to those the
 * scan found. From a freshly opened scan source, each chosen video's plan is written whole and
 * each chosen photo extracted. Every file is settled under its final name and reported through
 * signals as it closes. Failures are counted, with the first reason kept, and unreadable bytes are
 * summed over all files for the one end notice.
 */
#include "recover/recovery_thread.h"
#include "recover/scan_source.h"

#include "drives/drive_table.h"
#include "rebuild/group_plans.h"
#include "rebuild/video_plan.h"
#include "recover/file_names.h"
#include "recover/photo_extraction.h"
#include "recover/plan_writer.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"

#include <algorithm>

namespace {

// With everything set, the list becomes 0 .. count-1. Otherwise numbers out of range are dropped,
// then the rest sorted and made unique: {5, -1, 2, 5, 9} with count 6 gives {2, 5}.
std::vector<int> chosen_below(bool everything, std::vector<int> numbers, std::uint32_t count)
{
    if (everything) {
        numbers.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            numbers[i] = int(i);
        return numbers;
    }
    numbers.erase(std::remove_if(numbers.begin(), numbers.end(),
                                 [count](int n) { return n < 0 || std::uint32_t(n) >= count; }),
                  numbers.end());
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

}  // namespace

RecoveryChoice RecoveryChoice::only(std::vector<int> videos, std::vector<int> photos)
{
    RecoveryChoice choice;
    choice.everything = false;
    choice.videos = std::move(videos);
    choice.photos = std::move(photos);
    return choice;
}

std::vector<int> RecoveryChoice::videos_below(std::uint32_t count) const
{
    return chosen_below(everything, videos, count);
}

std::vector<int> RecoveryChoice::photos_below(std::uint32_t count) const
{
    return chosen_below(everything, photos, count);
}

void savefile_new::run()
{
    int failed = 0;
    QString first_error;
    std::uint64_t unreadable = 0;
    // Every file gets fileWritten; only an incomplete one adds to failed, and the first of those
    // supplies first_error as "name: reason".
    auto account = [&](const QString &name, bool complete, const QString &error) {
        if (!complete) {
            ++failed;
            if (first_error.isEmpty())
                first_error = name + QStringLiteral(": ") + error;
        }
        emit fileWritten(name, complete, error);
    };

    const std::vector<int> videos = m_choice.videos_below(count_videos());
    const std::vector<int> photos = m_choice.photos_below(photo_num);
    QString error;
    std::unique_ptr<FileSource> source = open_scan_source(&error);
    // When the source cannot be opened, every chosen file counts as failed, and no per-file signal
    // is sent.
    if (!source) {
        emit recoveryFinished(int(videos.size() + photos.size()),
                              QStringLiteral("cannot open %1: %2").arg(source_path(), error), 0);
        return;
    }
    const std::uint64_t end = source_size();

    // The scan planned every video; only a recovery without one plans them.
    if (video_plans.size() != count_videos())
        plan_all_groups(source.get(), end);
    RecoveryNames names(m_own_names, videos, photos);
    // The name may change here. A naming error marks the file unwritten only when it has no reason
    // yet, so the writer's own reason is the one kept.
    auto settle = [&](QString &name, bool &written, QString &why, bool video, int number) {
        QString error;
        name = names.settle(name, video, number, &error);
        if (!error.isEmpty() && why.isEmpty()) {
            written = false;
            why = error;
        }
        emit fileIdentified(name, video, number);
    };
    // The numbers are ascending, so the loop also ends at the first one without a plan.
    for (std::size_t i = 0; i < videos.size() && std::size_t(videos[i]) < video_plans.size(); ++i) {
        const int n = videos[i];
        RebuildResult r = write_plan(*source, end, n, video_plans[std::size_t(n)], ALL_CHUNKS, m_layout);
        settle(r.file_name, r.written, r.error, true, n);
        unreadable += r.unreadable;
        // Per video the signals run fileIdentified (inside settle), fileJudged, fileWritten, then
        // the running count.
        emit fileJudged(r.file_name, verdict_name(r.verdict()), int(r.located()), int(r.counted()));
        account(r.file_name, r.written, r.error);
        emit UpdateSignal_rec(int(i + 1));
    }

    // Photos are written even when no video was found: they are what the
    // user came for as much as the videos.
    for (const int j : photos) {
        PhotoResult r = extract_photo(*source, end, j);
        settle(r.file_name, r.written, r.error, false, j);
        unreadable += r.unreadable;
        emit fileJudged(r.file_name, verdict_name(r.verdict()), -1, -1);
        account(r.file_name, r.written, r.error);
    }
    emit recoveryFinished(failed, first_error, unreadable);
}
