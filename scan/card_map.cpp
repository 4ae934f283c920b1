#include "scan/card_map.h"

#include "scan/moov_rest.h"
#include "scan/scan_tables.h"
#include "scan/start_search.h"
#include "scan/step_grids.h"
#include "media/box.h"
#include "media/box_tree.h"

#include <algorithm>
#include <cstring>

CardMap card_map;

void CardMap::clear()
{
    std::vector<MapFrame>().swap(m_frames);
    std::vector<MapMoov>().swap(m_moovs);
    std::vector<std::vector<unsigned char>>().swap(m_copies);
    m_copied_bytes = 0;
    m_searched_end = 0;
    m_card_end = false;
    m_frames_dropped = 0;
    m_moovs_dropped = 0;
    m_not_copied = 0;
    m_escape_free.clear();
}

const unsigned char *CardMap::moov_copy(const MapMoov &moov) const
{
    return moov.copy < m_copies.size() && !m_copies[moov.copy].empty() ? m_copies[moov.copy].data() : nullptr;
}

std::uint64_t CardMap::moov_bytes(const MapMoov &moov, ByteSource *source, std::uint64_t end, unsigned char *out) const
{
    if (const unsigned char *copy = moov_copy(moov)) {
        std::memcpy(out, copy, moov.size);
        return 0;
    }
    if (source)
        return read_source(*source, moov.position, out, moov.size, end).unreadable;
    std::memset(out, 0, moov.size);
    return 0;
}

void CardMap::mend_copy(std::size_t moov, std::vector<unsigned char> bytes)
{
    if (moov >= m_moovs.size() || m_moovs[moov].copy >= m_copies.size())
        return;
    std::vector<unsigned char> &copy = m_copies[m_moovs[moov].copy];
    if (bytes.size() == copy.size())
        copy = std::move(bytes);
}

std::pair<std::size_t, std::size_t> CardMap::frames_in(std::uint64_t from, std::uint64_t to) const
{
    auto below = [](const MapFrame &f, std::uint64_t p) { return f.position < p; };
    const auto first = std::lower_bound(m_frames.begin(), m_frames.end(), from, below);
    const auto last = std::lower_bound(first, m_frames.end(), std::max(from, to), below);
    return {std::size_t(first - m_frames.begin()), std::size_t(last - m_frames.begin())};
}

std::pair<std::size_t, std::size_t> CardMap::moovs_in(std::uint64_t from, std::uint64_t to) const
{
    auto below = [](const MapMoov &m, std::uint64_t p) { return m.position < p; };
    const auto first = std::lower_bound(m_moovs.begin(), m_moovs.end(), from, below);
    const auto last = std::lower_bound(first, m_moovs.end(), std::max(from, to), below);
    return {std::size_t(first - m_moovs.begin()), std::size_t(last - m_moovs.begin())};
}

std::size_t CardMap::bytes() const
{
    return m_frames.capacity() * sizeof(MapFrame) + m_moovs.capacity() * sizeof(MapMoov) + m_copied_bytes
           + m_escape_free.bytes();
}

void CardMap::restore(Contents contents)
{
    clear();
    m_frames = std::move(contents.frames);
    m_moovs = std::move(contents.moovs);
    m_copies = std::move(contents.copies);
    for (const std::vector<unsigned char> &copy : m_copies)
        m_copied_bytes += copy.size();
    m_searched_end = contents.searched_end;
    m_card_end = contents.card_end;
    m_frames_dropped = contents.frames_dropped;
    m_moovs_dropped = contents.moovs_dropped;
    m_not_copied = contents.not_copied;
    m_escape_free.restore(std::move(contents.escape_free));
}

CardMapBuilder::CardMapBuilder(CardMap &map, std::uint64_t start) : m_map(map), m_at(start)
{
    m_map.clear();
    m_map.m_searched_end = start;
}

CardMapBuilder::CardMapBuilder(CardMap &map, const State &state) : m_map(map), m_at(state.at)
{
    if (state.seam.size() == START_SPAN) {
        std::memcpy(m_seam, state.seam.data(), START_SPAN);
        m_have_seam = true;
    }
    m_frame_open = state.frame_open && !m_map.m_frames.empty();
    for (const PendingCopy &c : state.pending) {
        const bool fits = c.moov < m_map.m_moovs.size() && c.copy < m_map.m_copies.size()
                          && m_map.m_moovs[c.moov].copy == c.copy && c.done < m_map.m_copies[c.copy].size();
        if (fits)
            m_pending.push_back(c);
    }
}

CardMapBuilder::State CardMapBuilder::state() const
{
    State s;
    s.at = m_at;
    if (m_have_seam)
        s.seam.assign(m_seam, m_seam + START_SPAN);
    s.frame_open = m_frame_open;
    s.pending = m_pending;
    return s;
}

void CardMapBuilder::end_frame(std::uint64_t at)
{
    if (!m_frame_open)
        return;
    MapFrame &last = m_map.m_frames.back();
    const std::uint64_t length = at - last.position;
    last.length = length < FRAME_LENGTH_FAR ? std::uint32_t(length) : FRAME_LENGTH_FAR;
    m_frame_open = false;
}

void CardMapBuilder::on_start(const unsigned char *b, std::uint64_t position, StreamStart kind)
{
    if (kind == StreamStart::Frame) {
        end_frame(position);
        if (m_map.m_frames.size() >= m_map.m_ceilings.frames) {
            ++m_map.m_frames_dropped;
            return;
        }
        m_map.m_frames.push_back(MapFrame{position, FRAME_LENGTH_FAR, frame_signature(b)});
        m_frame_open = true;
        return;
    }

    // A header a cluster boundary cuts is taken by the rest of it, at the
    // boundary (take_header_cuts), whatever the bytes before say.
    const unsigned header_cut = m_grids ? boundary_in(position) : 0;
    if (header_cut != 0 && header_cut <= HEADER_CUT_MOST && header_rest_at(b, header_cut))
        return;
    media::MoovStart start;
    if (kind == StreamStart::Moov) {
        start = media::moov_start(b);
    } else {
        // A cut box is taken only where its copy can be mended: a size
        // that fits a copy.
        start = media::moov_header(b);
        if (!m_grids || !cut_in_first_child(start, position, grid_origin_at(*m_grids, position))
            || start.size < MOOV_MIN_SIZE || start.size > MOOV_BUF_SIZE)
            return;
    }
    take_moov(position, start.size, 0);
}

std::uint64_t CardMapBuilder::boundary_in(std::uint64_t position) const
{
    return (grid_origin_at(*m_grids, position) + UNIT - position % UNIT) % UNIT;
}

void CardMapBuilder::take_moov(std::uint64_t position, std::uint64_t header_size, unsigned header_cut)
{
    if (m_map.m_moovs.size() >= m_map.m_ceilings.moovs) {
        ++m_map.m_moovs_dropped;
        return;
    }
    // A box that runs to the end of its file is copied as far as a box can
    // be used, and cut to its children once copied; so is one whose size
    // the file system cut off.
    const bool to_end = header_size == 0 || header_cut != 0;
    const std::uint64_t size = to_end ? MOOV_BUF_SIZE : header_size;
    m_map.m_moovs.push_back(MapMoov{position, to_end ? 0 : size, NO_COPY});
    if (size < MOOV_MIN_SIZE || size > MOOV_BUF_SIZE)
        return;  // no box anyone could use
    end_frame(position);
    if (m_map.m_copied_bytes + size > m_map.m_ceilings.copy_bytes) {
        ++m_map.m_not_copied;
        return;
    }
    m_map.m_moovs.back().copy = std::uint32_t(m_map.m_copies.size());
    m_map.m_copies.emplace_back(size);
    m_map.m_copied_bytes += size;
    m_pending.push_back(PendingCopy{m_map.m_moovs.size() - 1, m_map.m_moovs.back().copy, position, 0, to_end,
                                    std::uint8_t(header_cut)});
    carry(m_buf, m_buf_at, m_buf_len);
}

void CardMapBuilder::header_cuts_in(const unsigned char *b, std::uint64_t at, std::size_t positions)
{
    m_header_cuts.clear();
    if (!m_grids)
        return;
    m_grids->visit(at + 1, at + positions + HEADER_CUT_MOST, [&](std::uint64_t step) {
        for (unsigned k = HEADER_CUT_MOST; k >= 1; --k)
            if (step >= at + k && step - k < at + positions && header_rest_at(b + (step - k - at), k))
                m_header_cuts.push_back(HeaderCut{step - k, k});
        return true;
    });
}

void CardMapBuilder::take_header_cuts(std::uint64_t upto)
{
    for (; m_next_cut < m_header_cuts.size() && m_header_cuts[m_next_cut].position <= upto; ++m_next_cut)
        take_moov(m_header_cuts[m_next_cut].position, 0, m_header_cuts[m_next_cut].k);
}

// Carries every pending copy on with the bytes [at, at + len) from `buf`;
// a copy goes on only from the byte where it stopped.
void CardMapBuilder::carry(const unsigned char *buf, std::uint64_t at, std::size_t len)
{
    std::size_t kept = 0;
    for (PendingCopy &c : m_pending) {
        std::vector<unsigned char> &copy = m_map.m_copies[c.copy];
        const std::uint64_t from = c.position + c.done;
        if (from >= at && from < at + len) {
            const std::uint64_t n = std::min<std::uint64_t>(c.position + copy.size(), at + len) - from;
            std::memcpy(copy.data() + c.done, buf + (from - at), n);
            c.done += n;
        }
        // A box whose header was cut is sized as soon as the bytes held
        // settle it: most hold well short of the longest copy.
        const std::uint64_t settled = c.header_cut != 0 ? cut_header_size(copy, c.header_cut, c.done) : 0;
        if (c.done < copy.size() && settled == 0)
            m_pending[kept++] = c;
        else
            copied(c, settled);
    }
    m_pending.resize(kept);
}

// A box that said it runs to the end of its file ends where the walk of
// its children ends.
void CardMapBuilder::copied(const PendingCopy &c, std::uint64_t settled)
{
    if (!c.to_end)
        return;
    std::vector<unsigned char> &copy = m_map.m_copies[c.copy];
    const std::uint64_t end = settled != 0          ? settled
                              : c.header_cut != 0 ? cut_header_size(copy, c.header_cut, copy.size())
                                                  : children_end(copy);
    m_map.m_copied_bytes -= copy.size() - end;
    copy.resize(end);
    copy.shrink_to_fit();
    m_map.m_moovs[c.moov].size = end;
}

std::uint64_t CardMapBuilder::children_end(const std::vector<unsigned char> &copy, std::uint64_t passing, bool *passed)
{
    std::uint64_t end = 8;
    media::each_box(copy.data() + 8, copy.size() - 8, copy.size() - 8, [&](const media::Box &b) {
        // What follows the box on the card may walk as boxes too; a file's
        // top-level box is none of its children.
        if (b.to_end || b.is("ftyp") || b.is("mdat") || b.is("moov") || b.is("moof") || b.is("styp"))
            return true;
        end += b.size;
        if (passed && end == passing)
            *passed = true;
        return false;
    });
    return end;
}

// The first k bytes of a box whose header a cluster boundary cut are those
// of whatever the card holds before the boundary. When they end in "moov"'s
// first letters, when the box holds as they say, or when its children's
// walk passes the end they give (a box cut again further on, for the mend
// of cut boxes), its clusters were contiguous after all. Else the header is written anew from the size its
// children give, where the box then holds and agrees with the header's
// bytes after the boundary. With `held` bytes copied, 0 until they settle
// it: the walk must have stopped at a header wholly held, since the zeros
// past `held` stop it too. Once the copy is whole, a box that holds
// neither way keeps the size the card gives, when that is a moov box's.
std::uint64_t CardMapBuilder::cut_header_size(std::vector<unsigned char> &copy, unsigned k, std::uint64_t held)
{
    const media::MoovStart own = media::moov_header(copy.data());
    const bool own_fits = own.found && own.size >= MOOV_MIN_SIZE && own.size <= copy.size();
    bool own_on_walk = false;
    const std::uint64_t end = children_end(copy, own.size, &own_on_walk);
    const bool type_whole = k > 4 && own.found;
    if (own_fits && own.size <= held
        && (type_whole || own_on_walk || media::check_movie_box(copy.data(), own.size).holds))
        return own.size;
    if (!type_whole && (end + media::LONGEST_HEADER <= held || held == copy.size())) {
        unsigned char header[8];
        put_be32(header, std::uint32_t(end));
        std::memcpy(header + 4, "moov", 4);
        if (std::memcmp(header + k, copy.data() + k, 8 - k) == 0) {
            unsigned char was[8];
            std::memcpy(was, copy.data(), 8);
            std::memcpy(copy.data(), header, 8);
            if (media::check_movie_box(copy.data(), end).holds)
                return end;
            std::memcpy(copy.data(), was, 8);
        }
    }
    if (held < copy.size())
        return 0;
    return own_fits ? own.size : end;
}

void CardMapBuilder::feed(const unsigned char *buf, std::size_t len)
{
    auto search = [&](const unsigned char *b, std::uint64_t at, std::size_t positions, std::size_t held) {
        m_buf = b;
        m_buf_at = at;
        m_buf_len = held;
        header_cuts_in(b, at, positions);
        m_next_cut = 0;
        find_starts(b, positions, [&](std::size_t p, StreamStart kind) {
            take_header_cuts(at + p);
            on_start(b + p, at + p, kind);
        });
        take_header_cuts(at + positions);
    };
    if (m_have_seam) {
        // The starts that straddle the boundary with the previous buffer.
        std::memcpy(m_seam + START_SPAN, buf, START_SPAN);
        search(m_seam, m_at - START_SPAN, START_SPAN, sizeof m_seam);
    }
    carry(buf, m_at, len);
    m_map.m_escape_free.note(buf, m_at, len);
    search(buf, m_at, len - START_SPAN, len);
    std::memcpy(m_seam, buf + len - START_SPAN, START_SPAN);
    m_have_seam = true;
    m_at += len;
    m_map.m_searched_end = m_at - START_SPAN;
}

void CardMapBuilder::finish(bool card_end)
{
    m_frame_open = false;
    if (!card_end) {
        for (const PendingCopy &c : m_pending) {
            m_map.m_copied_bytes -= m_map.m_copies[c.copy].size();
            std::vector<unsigned char>().swap(m_map.m_copies[c.copy]);
            m_map.m_moovs[c.moov].copy = NO_COPY;
        }
        m_pending.clear();
        return;
    }
    if (m_have_seam) {
        std::memset(m_seam + START_SPAN, 0, START_SPAN);
        m_buf = m_seam;
        m_buf_at = m_at - START_SPAN;
        m_buf_len = sizeof m_seam;
        header_cuts_in(m_seam, m_buf_at, START_SPAN);
        m_next_cut = 0;
        find_starts(m_seam, START_SPAN, [&](std::size_t p, StreamStart kind) {
            take_header_cuts(m_buf_at + p);
            on_start(m_seam + p, m_buf_at + p, kind);
        });
        take_header_cuts(m_buf_at + START_SPAN);
    }
    // Copies that ran past the end keep the zeros they were made with.
    for (const PendingCopy &c : m_pending)
        copied(c);
    m_pending.clear();
    m_frame_open = false;
    m_map.m_searched_end = m_at;
    m_map.m_card_end = true;
}
