/*
 * Gets one thumbnail per planned video. A plan matching a head picture from the reading pass
 * claims it; otherwise a sparse MP4 of the plan's first bytes and moov box is written from the
 * card, or for a plan with no MP4 layout a short work copy, and a thumbnail run is started on it.
 * Each video stays unsettled until its picture becomes n.png or its run ends, then is reported
 * through ready; finish waits for each in order.
 */
#include "recover/plan_thumbnails.h"

#include "drives/drive_table.h"
#include "recover/head_match.h"
#include "recover/plan_bytes.h"
#include "recover/plan_writer.h"
#include "scan/sparse_file.h"
#include "scan/thumbnail_reach.h"
#include "scan/video_heads.h"
#include "scan/work_folder.h"

#include <QFile>
#include <algorithm>

namespace {

// A plan's thumbnail reads no more than this of its file from the card,
// whatever its tables say.
constexpr std::uint64_t PLAN_THUMBNAIL_READ_MOST = 64u * 1024 * 1024;

QString picture_of(std::uint32_t n)
{
    // temp_dir is joined with no separator: video 7 gives temp_dir + "7.png".
    return temp_dir + QString::number(n) + QStringLiteral(".png");
}

}  // namespace

PlanThumbnails::PlanThumbnails(VideoHeads *heads, std::function<void(std::uint32_t)> ready,
                               std::function<void()> idle)
    : m_heads(heads), m_ready(std::move(ready))
{
    m_runs.set_while_waiting(idle);
    if (!heads)
        return;
    heads->set_while_waiting(idle);
    // Several head pictures may share a start, hence the multimap.
    for (std::size_t c = 0; c < heads->made().size(); ++c)
        m_by_start.emplace(heads->made()[c].start, c);
    // Each head picture goes to at most one video.
    m_taken.assign(heads->made().size(), false);
}

PlanThumbnails::~PlanThumbnails() = default;

void PlanThumbnails::planned(std::uint32_t n, const VideoPlan &plan)
{
    if (m_settled.size() <= n)
        m_settled.resize(std::size_t(n) + 1, false);
    // Polling first lets runs that have ended be seen by the settle calls below.
    if (m_heads)
        m_heads->poll();
    m_runs.poll();

    bool started = false;
    if (plan.error.isEmpty() && plan.index != IndexOrigin::None) {
        const auto range = m_by_start.equal_range(plan.piece);
        for (auto it = range.first; it != range.second && !started; ++it) {
            // m_by_start is empty when heads is null, so m_heads is only used here when it exists.
            if (m_taken[it->second] || !head_fits_plan(m_heads->made()[it->second], plan))
                continue;
            m_taken[it->second] = true;
            m_heads->claim(it->second);
            m_head_of[n] = it->second;
            ++m_from_heads;
            started = true;
        }
        if (!started) {
            make_from_plan(n, plan);
            ++m_from_card;
            started = true;
        }
    } else {
        // No MP4 file to take the first seconds of: the work copy, as the
        // plan writer makes it.
        if (!m_source) {
            QString why;
            m_source = FileSource::open(source_path(), &why);
            // A source that fails to open gives size 0, and the work copy is written from an empty
            // memory source.
            m_end = m_source ? source_size() : 0;
        }
        MemorySource nothing(nullptr, 0);
        write_plan(m_source ? static_cast<ByteSource &>(*m_source) : nothing, m_end, int(n), plan,
                   SHORT_REBUILD_CHUNKS);
        m_runs.start(n);
        ++m_from_card;
    }
    m_unsettled.insert(n);
    // Each new plan gives every unsettled video a chance to settle without waiting; the iterator
    // moves on before settle may erase v.
    for (auto it = m_unsettled.begin(); it != m_unsettled.end();) {
        const std::uint32_t v = *it++;
        settle(v, false);
    }
}

void PlanThumbnails::make_from_plan(std::uint32_t n, const VideoPlan &plan)
{
    if (!m_source) {
        QString why;
        m_source = FileSource::open(source_path(), &why);
        m_end = m_source ? source_size() : 0;
    }
    if (!m_source)
        return;
    PlanBytes bytes(plan, *m_source, m_end);
    if (!bytes.playable())
        return;
    std::uint64_t reach = thumbnail_reach(plan.moov.data(), plan.moov.size(), bytes.size());
    // A reach of 0 means the tables do not tell; the first short-rebuild chunks then bound it, and
    // either way it stays within 64 MiB and the file's size.
    if (reach == 0)
        reach = plan.moov_at(SHORT_REBUILD_CHUNKS);
    reach = std::min({reach, bytes.size(), PLAN_THUMBNAIL_READ_MOST});
    // The moov part starts no earlier than the head part ends, so the two never overlap; with the
    // moov box in the head it is empty.
    const std::uint64_t moov_at = std::max(reach, plan.moov_in_head ? bytes.size() : plan.moov_at(ALL_CHUNKS));
    std::vector<unsigned char> head(reach), box(bytes.size() > moov_at ? bytes.size() - moov_at : 0);
    bytes.read(0, head.data(), head.size());
    bytes.read(moov_at, box.data(), box.size());
    const QString input = temp_dir + QStringLiteral("plan-") + QString::number(n) + QStringLiteral(".mp4");
    // Only the head and the moov box are written; nothing is written between them. If writing
    // fails, no run is started.
    if (write_sparse_file(input, {{0, head.data(), head.size()}, {moov_at, box.data(), box.size()}}))
        m_runs.start(n, VideoThumbnails::Paths{input, picture_of(n), true,
                                               holds_one_video_track(plan.moov.data(), plan.moov.size())});
}

void PlanThumbnails::settle(std::uint32_t n, bool wait)
{
    if (!m_unsettled.count(n))
        return;
    const auto head = m_head_of.find(n);
    if (head != m_head_of.end()) {
        // Only finish waits; otherwise a head picture still being made leaves n unsettled for a
        // later call.
        if (wait)
            m_heads->wait(head->second);
        else if (!m_heads->done(head->second))
            return;
        const QString picture = m_heads->made()[head->second].picture;
        // Any old n.png goes first, so the rename can land, and n is left without a picture if the
        // head made none.
        QFile::remove(picture_of(n));
        if (QFile::exists(picture))
            QFile::rename(picture, picture_of(n));
        m_head_of.erase(head);
    } else {
        if (wait)
            m_runs.wait(n);
        else if (!m_runs.done(n))
            return;
    }
    m_unsettled.erase(n);
    m_settled[n] = true;
    if (m_ready)
        m_ready(n);
}

void PlanThumbnails::finish(std::uint32_t count, ScanProgress &progress)
{
    progress.code(CODE_VIDEO_THUMBS);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Waiting in order makes the progress codes rise one by one from the base.
        settle(i, true);
        progress.code(CODE_VIDEO_THUMBS + static_cast<int>(i));
    }
}
