#include "scan/cut_box_rests.h"

#include "media/box_tree.h"
#include "media/byte_hash.h"
#include "scan/card_map.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"
#include "scan/stream_signatures.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough of the chunk before for the longest rest a search holds, and the
// unit it may begin in.
constexpr std::uint64_t TAIL_KEPT = PASS_REST_LONGEST + UNIT;

}  // namespace

void CutBoxRests::take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len,
                             std::uint64_t end)
{
    const std::uint64_t chunk_end = chunk_start + len;
    const std::uint64_t window_start = m_tail.empty() ? chunk_start : m_tail_at;
    find_new_boxes(chunk_end, window_start);
    const std::uint64_t held_end = std::min(chunk_end, end);
    for (std::size_t i = 0; i < m_searches.size();) {
        if (go_on(m_searches[i], buf, chunk_start, held_end, end)) {
            m_bytes -= m_searches[i].copy.size();
            m_searches.erase(m_searches.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    // Kept whether or not a search waits: a box that passes in the next
    // chunk may have its first clusters here.
    const std::uint64_t tail = std::min(len, TAIL_KEPT);
    m_tail.assign(buf + (len - tail), buf + len);
    m_tail_at = chunk_end - tail;
}

void CutBoxRests::find_new_boxes(std::uint64_t chunk_end, std::uint64_t window_start)
{
    const std::vector<MapMoov> &boxes = card_map.moovs();
    for (; m_boxes_seen < boxes.size() && m_cut_seen < CUT_BOXES; ++m_boxes_seen) {
        const MapMoov &box = boxes[m_boxes_seen];
        // A box is sized and copied once it has passed.
        if (box.size == 0 || box.position + box.size > chunk_end)
            return;
        const unsigned char *bytes = card_map.moov_copy(box);
        if (!bytes || box.size < MOOV_MIN_SIZE)
            continue;
        const media::TreeCheck check = media::check_movie_box(bytes, box.size);
        if (check.holds)
            continue;
        // Counted as the plans count them, whether searched here or not.
        ++m_cut_seen;
        if (box.size > PASS_REST_LONGEST || m_bytes + 2 * box.size > PASS_RESTS_MOST)
            continue;
        Search s;
        s.copy.assign(bytes, bytes + box.size);
        s.cuts = moov_cuts(s.copy, box.position, grid_origin_at(scan_grids, box.position), check.fails_at);
        if (s.cuts.empty())
            continue;
        s.next = box.position + s.cuts.front().at + UNIT;
        // The clusters before it went by before this scan held them.
        if (s.next < window_start)
            continue;
        s.box = m_boxes_seen;
        s.position = box.position;
        s.copy_hash = byte_hash(bytes, box.size);
        s.limit = s.next + REST_REACH;
        s.longest = box.size - s.cuts.front().at;
        m_bytes += s.copy.size();
        m_searches.push_back(std::move(s));
    }
}

bool CutBoxRests::go_on(Search &s, const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t held_end,
                        std::uint64_t end)
{
    for (; s.next < end && s.next < s.limit; s.next += UNIT) {
        const std::uint64_t c = s.next;
        // Near the card's end a rest is tried only where it fits, as the
        // plans try it.
        const std::uint64_t have = std::min(s.longest, end - c);
        if (c + have > held_end)
            return false;
        const unsigned char *at = nullptr;
        if (c < chunk_start && (m_tail.empty() || c < m_tail_at))
            return true;  // gone by: the plans look for it on the card
        if (c >= chunk_start) {
            at = buf + (c - chunk_start);
        } else if (c + have <= chunk_start) {
            at = m_tail.data() + (c - m_tail_at);
        } else {
            const std::uint64_t before = chunk_start - c;
            m_joined.resize(have);
            std::memcpy(m_joined.data(), m_tail.data() + (c - m_tail_at), before);
            std::memcpy(m_joined.data() + before, buf, have - before);
            at = m_joined.data();
        }
        if (find_moov_rest(s.copy, s.cuts, at, have, 1, &m_mended)) {
            answer_with(s, true, std::move(m_mended));
            return true;
        }
    }
    answer_with(s, false, {});
    return true;
}

void CutBoxRests::answer_with(Search &s, bool mended, std::vector<unsigned char> bytes)
{
    m_bytes += bytes.size();
    m_answers.push_back(Answer{s.box, s.position, s.copy_hash, mended, std::move(bytes)});
}

const CutBoxRests::Answer *CutBoxRests::answer(std::size_t box, const unsigned char *copy, std::uint64_t size) const
{
    for (const Answer &a : m_answers)
        if (a.box == box && (!a.mended || a.bytes.size() == size) && a.copy_hash == byte_hash(copy, size))
            return &a;
    return nullptr;
}

void CutBoxRests::clear()
{
    m_searches.clear();
    m_answers.clear();
    m_tail.clear();
    m_bytes = 0;
}
