#include "scan/video_heads.h"

#include "media/box.h"
#include "media/box_tree.h"
#include "media/byte_hash.h"
#include "media/track.h"
#include "scan/card_map.h"
#include "scan/chunk_rule.h"
#include "scan/moov_rest.h"
#include "scan/scan_tables.h"
#include "scan/sparse_file.h"
#include "scan/step_grids.h"
#include "scan/stream_signatures.h"
#include "scan/thumbnail_reach.h"
#include "scan/work_folder.h"

#include <QFile>
#include <algorithm>
#include <limits>

std::uint64_t box_hash(const unsigned char *bytes, std::uint64_t size)
{
    return byte_hash(bytes, size);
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

    // The recordings that begin in this chunk, in order.
    std::vector<std::uint64_t> fresh;
    for (; m_starts_seen < start_num; ++m_starts_seen) {
        if (start_kind_at(m_starts_seen) == KIND_VIDEO)
            fresh.push_back(start_list[m_starts_seen].position);
    }
    for (; m_qts_seen < qt_num; ++m_qts_seen)
        fresh.push_back(qt_list[m_qts_seen]);
    std::sort(fresh.begin(), fresh.end());

    // Each head that grows is held to the ceiling at once, so that the
    // chunk's growth of all open heads together never adds to it.
    std::size_t held = m_heads.size();
    for (std::size_t h = 0; h < held;) {
        if (m_heads[h].open)
            extend(m_heads[h], buf, chunk_start, chunk_end, finds, fresh);
        const std::size_t dropped = drop_beyond_ceiling();
        held -= std::min(held, dropped);
        h = h + 1 > dropped ? h + 1 - dropped : 0;
    }
    for (std::uint64_t position : fresh) {
        if (position < chunk_start || position >= chunk_end || position >= m_end)
            continue;
        Head head;
        head.start = position;
        head.earlier_start = m_last_start != 0 ? position - (m_last_start - 1) : 0;
        m_last_start = position + 1;
        m_heads.push_back(std::move(head));
        extend(m_heads.back(), buf, chunk_start, chunk_end, finds, fresh);
        drop_beyond_ceiling();
    }
    take_boxes(chunk_end);
    retry_waiting();

    // The work folder holds the inputs of the runs not over yet.
    while (m_runs.pending() > HEAD_RUNS_QUEUED_MOST && m_waited < m_made.size())
        m_runs.wait(std::uint32_t(m_waited++));
    m_runs.poll();
    tell_pictures();
}

void VideoHeads::tell_pictures()
{
    if (!m_on_picture)
        return;
    // At most the runs queued and running: HEAD_RUNS_QUEUED_MOST and a few.
    std::size_t kept = 0;
    for (std::size_t c : m_untold) {
        if (m_claimed[c])
            continue;
        if (!m_runs.done(std::uint32_t(c)))
            m_untold[kept++] = c;
        else if (QFile::exists(m_made[c].picture))
            m_on_picture(m_made[c]);
    }
    m_untold.resize(kept);
}

void VideoHeads::extend(Head &head, const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t chunk_end,
                        const std::vector<std::uint64_t> &finds, const std::vector<std::uint64_t> &fresh)
{
    const std::uint64_t limit = std::min(head.start + m_limits.keep_most, m_end);
    const std::uint64_t from = std::max(head.start, chunk_start);
    std::uint64_t stop = std::min(limit, chunk_end);
    for (auto f = std::upper_bound(finds.begin(), finds.end(), head.start); f != finds.end() && *f < stop; ++f) {
        if (head.later_start == 0 && std::binary_search(fresh.begin(), fresh.end(), *f)) {
            head.later_start = *f - head.start;
            continue;
        }
        stop = *f;
    }
    const bool open = stop == chunk_end && stop < limit;
    // The memory a head holds is what it was given: a head that runs on
    // is given its most at once, not grown by doubling (which would hold
    // up to twice its bytes, and both blocks while it copies); once it
    // ends it gives back what it did not fill.
    const std::size_t had = head.bytes.capacity();
    if (stop > from) {
        if (open && head.bytes.empty())
            head.bytes.reserve(std::size_t(limit - head.start));
        head.bytes.insert(head.bytes.end(), buf + (from - chunk_start), buf + (stop - chunk_start));
    }
    if (!open)
        head.bytes.shrink_to_fit();
    m_kept = m_kept - had + head.bytes.capacity();
    m_peak = std::max(m_peak, m_kept);
    head.open = open;
}

std::size_t VideoHeads::drop_beyond_ceiling()
{
    std::size_t dropped = 0;
    while (m_kept > m_limits.ceiling && m_heads.size() > 1) {
        m_kept -= m_heads.front().bytes.capacity();
        m_heads.pop_front();
        ++m_dropped;
        ++dropped;
    }
    return dropped;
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

void VideoHeads::retry_waiting()
{
    std::vector<std::size_t> waiting;
    waiting.swap(m_waiting);
    for (std::size_t box : waiting)
        pair(box);
}

VideoHeads::Mend VideoHeads::mend(const MapMoov &b, const unsigned char *copy,
                                  std::vector<unsigned char> *mended) const
{
    const media::TreeCheck check = media::check_movie_box(copy, b.size);
    if (check.holds)
        return Mend::Whole;
    const std::vector<unsigned char> box(copy, copy + b.size);
    const std::vector<MoovCut> cuts =
            moov_cuts(box, b.position, grid_origin_at(scan_grids, b.position), check.fails_at);
    if (cuts.empty())
        return Mend::None;
    // The rest lies on after the first part, at most the head's bytes away.
    const std::uint64_t first = b.position + cuts.front().at + UNIT;
    bool more = false;
    for (const Head &h : m_heads) {
        if (h.start > first)
            break;
        const std::uint64_t end = h.start + h.bytes.size();
        if (end > first
            && find_moov_rest(box, cuts, h.bytes.data() + (first - h.start), end - first, end - first, mended))
            return Mend::Mended;
        more |= h.open;
    }
    return more ? Mend::Wait : Mend::None;
}

void VideoHeads::pair(std::size_t box)
{
    const MapMoov &b = card_map.moovs()[box];
    const unsigned char *copy = card_map.moov_copy(b);
    // A box the file system cut in two, as a recording written in turns
    // with its proxy leaves the one whose last run ends inside it: its rest
    // lies a few clusters on, in the bytes kept of a head. Mended as the
    // plans mend it, so that the picture is the one the plan gives.
    std::vector<unsigned char> mended;
    if (copy && b.size >= MOOV_MIN_SIZE) {
        const Mend got = mend(b, copy, &mended);
        if (got == Mend::Wait) {
            m_waiting.push_back(box);
            return;
        }
        if (got == Mend::Mended)
            copy = mended.data();
    }
    const std::uint64_t reach = copy && b.size != 0 ? thumbnail_reach(copy, b.size, m_limits.keep_most) : 0;
    // A camera writes a recording's box after its samples: its head is one
    // of the last few before it (the nearest, or the recording a proxy was
    // written in turns with). A box that came before any head, or whose
    // head was dropped, is left to the plans.
    const auto after = std::lower_bound(m_heads.begin(), m_heads.end(), b.position,
                                        [](const Head &h, std::uint64_t at) { return h.start < at; });
    if (reach == 0 || after == m_heads.begin()) {
        ++m_unmatched;
        return;
    }
    const media::Track video = media::Track::video_of(copy, b.size);
    bool wait = false;
    auto it = after;
    for (int tried = 0; tried < HEADS_TRIED_PER_BOX && it != m_heads.begin(); ++tried) {
        --it;
        std::vector<HeadExtent> extents;
        const HeadLayoutEnd end = head_layout(video, it->bytes.data(), it->bytes.size(), it->start, reach,
                                              it->later_start, it->earlier_start, &extents);
        if (end == HeadLayoutEnd::Found) {
            make(*it, box, copy, reach, extents);
            m_kept -= it->bytes.capacity();
            m_heads.erase(it);
            return;
        }
        wait |= end == HeadLayoutEnd::OutOfBytes && it->open;
    }
    // No head holds the box's pictures where a layout puts them. The
    // nearest one as it lies on the card, once it is whole; the plan tells
    // whether that picture is the recording's.
    const auto nearest = std::prev(after);
    if (wait || nearest->open) {
        m_waiting.push_back(box);
        return;
    }
    if (reach > nearest->bytes.size()) {
        ++m_unmatched;
        return;
    }
    make(*nearest, box, copy, reach, {HeadExtent{0, nearest->start, reach}});
    m_kept -= nearest->bytes.capacity();
    m_heads.erase(nearest);
}

void VideoHeads::make(const Head &head, std::size_t box, const unsigned char *copy, std::uint64_t reach,
                      const std::vector<HeadExtent> &extents)
{
    const MapMoov &b = card_map.moovs()[box];
    // Laid as on the card, the box goes where the card has it; in turns
    // with another file, right after the samples. An mdat header that ends
    // elsewhere is made to end there, as the plan writer makes it.
    std::uint64_t box_at = b.position - head.start;
    if (extents.size() != 1)
        box_at = std::max(reach, media::data_end(media::Track::all_of(copy, b.size)));
    std::vector<FileSpan> spans{{box_at, copy, b.size}};
    for (const HeadExtent &e : extents)
        spans.push_back({e.file_offset, head.bytes.data() + (e.card_pos - head.start), e.length});

    const unsigned char *first = head.bytes.data();
    const std::uint64_t first_run = extents.front().length;
    unsigned char patch[8];
    media::each_box(first, media::EXTENT_UNKNOWN, first_run, [&](const media::Box &mdat) {
        if (!mdat.is("mdat"))
            return false;
        const std::uint64_t at = std::uint64_t(mdat.at - first);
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
    m_made.push_back(HeadThumbnail{head.start, b.position, b.size, box_hash(copy, b.size), reach, extents,
                                   name + QStringLiteral(".png")});
    m_runs.start(std::uint32_t(m_made.size() - 1),
                 VideoThumbnails::Paths{input, m_made.back().picture, true, holds_one_video_track(copy, b.size)});
    if (m_on_picture)
        m_untold.push_back(m_made.size() - 1);
}

void VideoHeads::end_of_reading()
{
    for (Head &head : m_heads)
        head.open = false;
    retry_waiting();
    take_boxes(std::numeric_limits<std::uint64_t>::max());
    m_heads.clear();
    m_kept = 0;
    poll();
}
