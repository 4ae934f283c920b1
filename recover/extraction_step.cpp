/*
 * Runs the planning that follows the card scan. An ExtractionWalk opens the card once, reads it
 * through the reading pass's kept bytes when there are any, and on a fresh run prepares the
 * pairing and frame indexes. extraction_step then numbers the groups in one sequence (kinds first,
 * then triples, qt groups, singles and orphans) and hands each group to the walk. The walk plans
 * the group, reports each new plan and updates the progress. A checkpoint after each group lets a
 * later run pass over the groups already planned.
 */
#include "recover/extraction_step.h"
#include "recover/scan_source.h"
#include "recover/kept_source.h"
#include "recover/memory_use.h"

#include "drives/drive_table.h"
#include "rebuild/frame_index.h"
#include "rebuild/group_plans.h"
#include "rebuild/moov_pairing.h"
#include "rebuild/video_plan.h"
#include "scan/card_map.h"
#include "scan/grouping.h"
#include "scan/scan_tables.h"

#include <QDebug>

namespace {

class ExtractionWalk
{
public:
    // m_planned is held by reference, so the function passed in must outlive the walk, as
    // extraction_step's own argument does.
    ExtractionWalk(ScanProgress &progress, const std::function<void(std::uint32_t)> &planned, bool resumed,
                   const KeptBytes *kept)
        : m_progress(progress), m_planned(planned)
    {
        QString why;
        m_card = open_scan_source(&why);
        m_end = m_card ? source_size() : 0;
        if (m_card && kept)
            m_kept.reset(new KeptSource(*m_card, *kept));
        // Reads go through the kept bytes when kept is given, else straight to the card; a failed
        // open leaves m_source null and m_end 0.
        m_source = m_kept ? static_cast<ByteSource *>(m_kept.get()) : m_card.get();
        if (!resumed) {
            // A resumed run skips this, since the session restored what the preparation had made.
            prepare_plans(m_source, m_end, kept ? &kept->rests() : nullptr);
            log_memory_use("pairing and indexing the card's frames");
        }
    }

    void group(std::uint32_t g)
    {
        const std::size_t first = video_plans.size();
        plan_group(g, m_source, m_end);
        // plan_group appends zero or more plans, and each index from first on is one finished
        // video; with 10 of 40 videos done the progress is 50 + 500 / 40 = 62.
        for (std::size_t n = first; n < video_plans.size(); ++n) {
            ++video_done;
            if (m_planned)
                m_planned(std::uint32_t(n));
        }
        m_progress.code(static_cast<int>(50 + video_done * 50u / video_total));
    }

private:
    ScanProgress &m_progress;
    const std::function<void(std::uint32_t)> &m_planned;
    std::unique_ptr<FileSource> m_card;
    std::unique_ptr<KeptSource> m_kept;
    ByteSource *m_source = nullptr;  // the card, through what was kept of it
    std::uint64_t m_end = 0;

public:
    ~ExtractionWalk()
    {
        if (m_kept)
            qDebug() << "bytes the plans took from the reading pass:" << m_kept->served();
    }
};

}  // namespace

void extraction_step(ScanProgress &progress, const std::function<void(std::uint32_t)> &planned,
                     PlanningCheckpoints *checkpoints, const KeptBytes *kept)
{
    const int resumed = checkpoints ? checkpoints->groups_resumed() : -1;
    ExtractionWalk walk(progress, planned, resumed >= 0, kept);
    // The restored plans are reported first, so a listener hears of every video, the earlier run's
    // included.
    if (resumed >= 0 && planned)
        for (std::uint32_t n = 0; n < video_plans.size(); ++n)
            planned(n);
    // On a fresh run this records that preparation is done and no group is planned yet.
    if (checkpoints && resumed < 0)
        checkpoints->groups_planned(0);
    // The groups an earlier run planned are passed over.
    const std::uint32_t first = resumed >= 0 ? std::uint32_t(resumed) : 0;
    std::uint32_t g = 0;
    // g counts every group, skipped or not, so the numbering matches the earlier run's: with 3
    // resumed, groups 0 to 2 pass, group 3 is planned and the checkpoint becomes 4. The loops
    // below must keep their order for this to hold.
    const auto plan = [&] {
        if (g >= first) {
            walk.group(g);
            if (checkpoints)
                checkpoints->groups_planned(g + 1);
        }
        ++g;
    };
    for (int k = 1; k <= MAX_KIND; ++k)
        for (std::uint32_t i = 0; i < group_num[k - 1]; ++i)
            plan();

    qDebug() << "ftyp_ftyp_ftyp_loop_new" << triple_num;
    for (std::uint32_t i = 0; i < triple_num; ++i) {
        qDebug() << i;
        plan();
    }
    qDebug() << "ftyp_ftyp_ftyp_loop_new end " << triple_num;

    qDebug() << "mov_loop_new_cc start" << qt_group_num;
    for (std::uint32_t i = 0; i < qt_group_num; ++i) {
        qDebug() << i;
        plan();
    }
    qDebug() << "mov_loop_new_cc start end" << qt_group_num;

    for (std::uint32_t i = 0; i < single_num; ++i)
        plan();
    for (std::uint32_t i = 0; i < orphan_num; ++i)
        plan();
}
