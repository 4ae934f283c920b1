#include "scan/video_heads.h"

#include "media/box.h"
#include "scan/card_map.h"
#include "scan/scan_tables.h"
#include "scan/sparse_file.h"
#include "scan/stream_signatures.h"
#include "scan/thumbnail_reach.h"
#include "scan/work_folder.h"

#include <QFile>
#include <algorithm>
#include <limits>

std::uint64_t box_hash(const unsigned char *bytes, std::uint64_t size)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint64_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001b3u;
    return h;
}

VideoHeads::VideoHeads(std::uint64_t end, HeadLimits limits) : m_end(end), m_limits(limits), m_runs(limits.parallel)
{
}

VideoHeads::~VideoHeads()
{
    m_runs.stop();
    for (std::size_t c = 0; c < m_made.size(); ++c) {
        if (!m_claimed[c])
            QFile::remove(m_made[c].picture);
    }
}

void VideoHeads::take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len,
                            const std::vector<std::uint64_t> &finds)
{
    const std::uint64_t chunk_end = chunk_start + len;
    const auto next_find = [&](std::uint64_t from) {
        const auto it = std::lower_bound(finds.begin(), finds.end(), from);
        return it == finds.end() ? chunk_end : std::min(*it, chunk_end);
    };

    if (!m_heads.empty() && m_heads.back().open) {
        Head &head = m_heads.back();
        const std::uint64_t limit = std::min(head.start + m_limits.keep_most, m_end);
        const std::uint64_t stop = std::max(chunk_start, std::min({limit, next_find(chunk_start), chunk_end}));
        head.bytes.insert(head.bytes.end(), buf, buf + (stop - chunk_start));
        m_kept += stop - chunk_start;
        head.open = stop == chunk_end && stop < limit;
        if (!head.open) {
            std::vector<std::size_t> waiting;
            waiting.swap(m_waiting);
            for (std::size_t box : waiting)
                pair(box);
        }
    }

    // The recordings that begin in this chunk, in order.
    std::vector<std::uint64_t> fresh;
    for (; m_starts_seen < start_num; ++m_starts_seen) {
        if (start_kind_at(m_starts_seen) == KIND_VIDEO)
            fresh.push_back(start_list[m_starts_seen].position);
    }
    for (; m_qts_seen < qt_num; ++m_qts_seen)
        fresh.push_back(qt_list[m_qts_seen]);
    std::sort(fresh.begin(), fresh.end());
    for (std::uint64_t position : fresh) {
        if (position >= chunk_start && position < chunk_end && position < m_end)
            keep(position, buf, chunk_start, chunk_end, next_find(position + 1));
    }
    m_peak = std::max(m_peak, m_kept);
    drop_beyond_ceiling();
    take_boxes(chunk_end);

    // The work folder holds the inputs of the runs not over yet.
    while (m_runs.pending() > HEAD_RUNS_QUEUED_MOST && m_waited < m_made.size())
        m_runs.wait(std::uint32_t(m_waited++));
    m_runs.poll();
}

void VideoHeads::keep(std::uint64_t position, const unsigned char *buf, std::uint64_t chunk_start,
                      std::uint64_t chunk_end, std::uint64_t next_find)
{
    const std::uint64_t limit = std::min(position + m_limits.keep_most, m_end);
    const std::uint64_t stop = std::min({limit, next_find, chunk_end});
    Head head;
    head.start = position;
    head.bytes.assign(buf + (position - chunk_start), buf + (stop - chunk_start));
    head.open = stop == chunk_end && stop < limit;
    m_kept += head.bytes.size();
    // An earlier head still open ends at this find.
    if (!m_heads.empty())
        m_heads.back().open = false;
    m_heads.push_back(std::move(head));
}

void VideoHeads::drop_beyond_ceiling()
{
    while (m_kept > m_limits.ceiling && m_heads.size() > 1) {
        m_kept -= m_heads.front().bytes.size();
        m_heads.pop_front();
        ++m_dropped;
    }
}

void VideoHeads::take_boxes(std::uint64_t passed)
{
    const std::vector<MapMoov> &boxes = card_map.moovs();
    while (m_boxes_seen < boxes.size()) {
        const MapMoov &box = boxes[m_boxes_seen];
        // A box whose size its children give is sized once it is copied.
        if (box.size != 0 && box.position + box.size > passed && passed != std::numeric_limits<std::uint64_t>::max())
            return;
        pair(m_boxes_seen++);
    }
}

void VideoHeads::pair(std::size_t box)
{
    const MapMoov &b = card_map.moovs()[box];
    // The last head before the box: a camera writes a recording's box
    // after its samples. A box that came before its head, or whose head was
    // dropped, is left to the plans.
    auto it = std::lower_bound(m_heads.begin(), m_heads.end(), b.position,
                               [](const Head &h, std::uint64_t at) { return h.start < at; });
    if (it == m_heads.begin()) {
        ++m_unmatched;
        return;
    }
    --it;
    if (it->open) {
        m_waiting.push_back(box);
        return;
    }
    make(*it, box);
    m_kept -= it->bytes.size();
    m_heads.erase(it);
}

void VideoHeads::make(Head &head, std::size_t box)
{
    const MapMoov &b = card_map.moovs()[box];
    const unsigned char *copy = card_map.moov_copy(b);
    const std::uint64_t reach = copy && b.size != 0 ? thumbnail_reach(copy, b.size, head.bytes.size()) : 0;
    if (reach == 0) {
        ++m_unmatched;
        return;
    }
    const std::uint64_t box_at = b.position - head.start;
    std::vector<FileSpan> spans{{0, head.bytes.data(), reach}, {box_at, copy, b.size}};

    // The box goes where the card has it; an mdat header that ends
    // elsewhere is made to end there, as the plan writer makes it.
    unsigned char patch[8];
    media::each_box(head.bytes.data(), media::EXTENT_UNKNOWN, head.bytes.size(), [&](const media::Box &mdat) {
        if (!mdat.is("mdat"))
            return false;
        const std::uint64_t at = std::uint64_t(mdat.at - head.bytes.data());
        if (box_at < at + mdat.header || (!mdat.to_end && at + mdat.size == box_at))
            return true;
        const std::uint64_t size = box_at - at;
        if (mdat.header == 16) {
            put_be32(patch, std::uint32_t(size >> 32));
            put_be32(patch + 4, std::uint32_t(size));
            spans.push_back({at + 8, patch, 8});
        } else if (size <= 0xFFFFFFFFu) {
            put_be32(patch, std::uint32_t(size));
            spans.push_back({at, patch, 4});
        }
        return true;
    });

    const QString name = temp_dir + QStringLiteral("head-") + QString::number(m_made.size());
    const QString input = name + QStringLiteral(".mp4");
    if (!write_sparse_file(input, spans)) {
        ++m_unmatched;
        return;
    }
    m_claimed.push_back(false);
    m_made.push_back(HeadThumbnail{head.start, b.position, b.size, box_hash(copy, b.size), reach,
                                   name + QStringLiteral(".png")});
    m_runs.start(std::uint32_t(m_made.size() - 1), VideoThumbnails::Paths{input, m_made.back().picture, true});
}

void VideoHeads::end_of_reading()
{
    if (!m_heads.empty())
        m_heads.back().open = false;
    std::vector<std::size_t> waiting;
    waiting.swap(m_waiting);
    for (std::size_t box : waiting)
        pair(box);
    take_boxes(std::numeric_limits<std::uint64_t>::max());
    m_heads.clear();
    m_kept = 0;
}
