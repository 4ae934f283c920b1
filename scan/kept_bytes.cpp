/*
 * Copies chosen card ranges out of each chunk the reading pass hands over, so that read can serve
 * them later. Each take_chunk call picks up the lists of starts, qt positions and moov boxes where
 * the last call stopped. It keeps START_PROBE_BYTES from each video start and qt position, and the
 * units around each passed box's last video chunk. keep merges a new range with every stored range
 * it overlaps or touches, so the map's entries stay apart. The chunk's tail is saved last, for
 * ranges that begin in the chunk before the next one.
 */
#include "scan/kept_bytes.h"

#include "media/track.h"
#include "scan/byte_source.h"
#include "scan/card_map.h"
#include "scan/scan_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough of the chunk before for a last chunk at its most and the units
// either side of it.
constexpr std::uint64_t TAIL_KEPT = LAST_CHUNK_KEPT_MOST + 2 * UNIT;
// Kept bytes that touch are held as one, up to this: joining copies them.
constexpr std::uint64_t JOINED_MOST = 4 * TAIL_KEPT;

}  // namespace

KeptBytes::KeptBytes(std::uint64_t ceiling) : m_ceiling(ceiling) {}

void KeptBytes::take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len, std::uint64_t end)
{
    m_rests.take_chunk(buf, chunk_start, len, end);
    const std::uint64_t chunk_end = chunk_start + len;
    // Each new start is tried once, in the call that first lists it; keep drops any whose probe
    // bytes run past this chunk's end.
    for (; m_starts_seen < start_num; ++m_starts_seen) {
        if (start_kind_at(m_starts_seen) == KIND_VIDEO) {
            const std::uint64_t at = start_list[m_starts_seen].position;
            keep(at, at + START_PROBE_BYTES, buf, chunk_start, chunk_end);
        }
    }
    for (; m_qts_seen < qt_num; ++m_qts_seen)
        keep(qt_list[m_qts_seen], qt_list[m_qts_seen] + START_PROBE_BYTES, buf, chunk_start, chunk_end);
    take_boxes(buf, chunk_start, chunk_end);

    const std::uint64_t tail = std::min(len, TAIL_KEPT);
    m_tail.assign(buf + (len - tail), buf + len);
    m_tail_at = chunk_end - tail;
}

void KeptBytes::take_boxes(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t chunk_end)
{
    const std::vector<MapMoov> &boxes = card_map.moovs();
    for (; m_boxes_seen < boxes.size(); ++m_boxes_seen) {
        const MapMoov &box = boxes[m_boxes_seen];
        // A box is sized and copied once it has passed.
        if (box.size == 0 || box.position + box.size > chunk_end)
            return;
        const unsigned char *copy = card_map.moov_copy(box);
        if (!copy)
            continue;
        const media::Track video = media::Track::video_of(copy, box.size);
        const std::uint32_t chunks = video.chunks().entries;
        if (chunks == 0)
            continue;
        const std::uint32_t last = chunks - 1;
        const std::uint64_t at = chunk_offset(video.chunks(), last);
        const std::uint64_t length = video.chunk_bytes(last);
        const std::uint64_t data_end = media::data_end(media::Track::all_of(copy, box.size));
        // Skipped: an empty or long chunk, a chunk past the data's end, or a data span longer than
        // the card before the box, which would put card_at below zero.
        if (length == 0 || length > LAST_CHUNK_KEPT_MOST || at > data_end || data_end - at > box.position)
            continue;
        // The units a check of the chunk reads whole.
        const std::uint64_t card_at = box.position - (data_end - at);
        const std::uint64_t from = card_at / UNIT * UNIT;
        // The range is rounded out to whole units: with 32 KiB units and length 100,000,
        // [9,900,000, 10,000,000) becomes [9,895,936, 10,027,008).
        const std::uint64_t to = (card_at + length + UNIT - 1) / UNIT * UNIT;
        keep(from, to, buf, chunk_start, chunk_end);
    }
}

void KeptBytes::keep(std::uint64_t from, std::uint64_t to, const unsigned char *buf, std::uint64_t chunk_start,
                     std::uint64_t chunk_end)
{
    // The bytes must all be at hand: in this chunk or the end of the one before.
    const std::uint64_t held_from = m_tail.empty() ? chunk_start : m_tail_at;
    if (from >= to || from < held_from || to > chunk_end)
        return;
    CardArea bad;
    if (scan_unreadable.first_in(from, to, &bad))
        return;

    // Joined with the ranges it touches, so that a read within the union
    // finds it whole in one.
    auto first = m_ranges.upper_bound(from);
    // Step back to the range before when it ends at or after from, so that one touching on the
    // left joins too.
    if (first != m_ranges.begin() && std::prev(first)->first + std::prev(first)->second.size() >= from)
        --first;
    auto last = first;
    std::uint64_t lo = from, hi = to, joined = 0;
    for (; last != m_ranges.end() && last->first <= to; ++last) {
        lo = std::min(lo, last->first);
        hi = std::max(hi, last->first + last->second.size());
        joined += last->second.size();
    }
    // The union adds no byte: the new range already lies inside a kept one.
    if (hi - lo - joined == 0)
        return;
    // The ceiling counts the grown union, not just the new bytes; a refused range counts whole in
    // m_left_out, even where part of it was kept.
    if (m_bytes - joined + (hi - lo) > m_ceiling || hi - lo > JOINED_MOST) {
        m_left_out += to - from;
        return;
    }
    std::vector<unsigned char> bytes(hi - lo);
    for (auto it = first; it != last; ++it)
        std::memcpy(bytes.data() + (it->first - lo), it->second.data(), it->second.size());
    // Old bytes are laid first, then the new ones over them; the part before chunk_start comes
    // from the saved tail, at its offset from m_tail_at.
    for (std::uint64_t p = from; p < to;) {
        const bool in_tail = p < chunk_start;
        const std::uint64_t end = in_tail ? std::min(to, chunk_start) : to;
        const unsigned char *src = in_tail ? m_tail.data() + (p - m_tail_at) : buf + (p - chunk_start);
        std::memcpy(bytes.data() + (p - lo), src, end - p);
        p = end;
    }
    m_ranges.erase(first, last);
    m_bytes = m_bytes - joined + bytes.size();
    m_ranges.emplace(lo, std::move(bytes));
}

bool KeptBytes::read(std::uint64_t pos, unsigned char *out, std::uint64_t len) const
{
    auto it = m_ranges.upper_bound(pos);
    if (it == m_ranges.begin())
        return false;
    --it;
    if (pos + len > it->first + it->second.size())
        return false;
    std::memcpy(out, it->second.data() + (pos - it->first), len);
    return true;
}
