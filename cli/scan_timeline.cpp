#include "cli/scan_timeline.h"

#include "recover/scan_thread.h"
#include "scan/card_map.h"
#include "scan/scan_progress.h"
#include "scan/work_folder.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Where the box of the plan's moov ends on the card: the map's box with the
// same bytes. A card where a camera laid the same clip again holds the
// same box more than once: the first one after the plan's start is its
// recording's, as a camera writes the box after the samples.
std::uint64_t box_end(const VideoPlan &plan)
{
    std::uint64_t first = 0;
    for (const MapMoov &box : card_map.moovs()) {
        const unsigned char *copy = card_map.moov_copy(box);
        if (!copy || box.size != plan.moov.size() || plan.moov.empty()
            || std::memcmp(copy, plan.moov.data(), plan.moov.size()) != 0)
            continue;
        if (box.position >= plan.piece)
            return box.position + box.size;
        if (first == 0)
            first = box.position + box.size;
    }
    return first;
}

}  // namespace

ScanTimeline::ScanTimeline(creatimage_aa &thread)
{
    const QByteArray path = qgetenv("TESSARO_TIMELINE");
    if (path.isEmpty())
        return;
    m_out = std::fopen(path.constData(), "w");
    if (!m_out)
        return;
    m_clock.start();
    // Direct: the lines are written on the scan thread as things happen,
    // and the card map is read there, between its own steps.
    QObject::connect(&thread, &creatimage_aa::UpdateSignal, &thread,
                     [this](qulonglong bytes) { std::fprintf(m_out, "read %llu %.3f\n", bytes, seconds()); },
                     Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::UpdateSignal_num, &thread,
                     [this](int code) {
                         if (code == CODE_READING_DONE)
                             std::fprintf(m_out, "reading-done %.3f\n", seconds());
                         else if (code == CODE_SCAN_DONE)
                             std::fprintf(m_out, "done %.3f\n", seconds());
                     },
                     Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::videoFound, &thread,
                     [this](uint n, const FoundVideo &video) {
                         std::fprintf(m_out, "found %u %.3f %llu %llu\n", n, seconds(),
                                      static_cast<unsigned long long>(box_end(*video.plan)),
                                      static_cast<unsigned long long>(video.plan->piece));
                     },
                     Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::videoSeen, &thread,
                     [this](qulonglong start, qulonglong box_end, const QString &) {
                         std::fprintf(m_out, "seen %.3f %llu %llu\n", seconds(), start, box_end);
                     },
                     Qt::DirectConnection);
    QObject::connect(&thread, &creatimage_aa::videoThumbnailReady, &thread,
                     [this](uint n) {
                         const bool made = QFileInfo::exists(temp_dir + QString::number(n) + QStringLiteral(".png"));
                         std::fprintf(m_out, "thumb %u %.3f %d\n", n, seconds(), made ? 1 : 0);
                     },
                     Qt::DirectConnection);
}

ScanTimeline::~ScanTimeline()
{
    if (m_out)
        std::fclose(m_out);
}
