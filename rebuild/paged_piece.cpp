#include "rebuild/paged_piece.h"

#include <algorithm>
#include <cstring>

PagedPiece::PagedPiece(ByteSource &source, std::uint64_t end, const EscapeFreePages &free, unsigned char *buf,
                       std::uint64_t cap)
    : m_source(source), m_end(end), m_free(free), m_buf(buf), m_cap(cap / PAGE * PAGE)
{
}

bool PagedPiece::place(std::uint64_t at, std::uint64_t from, std::uint64_t to)
{
    m_at = at;
    m_from = from;
    m_to = to;
    m_base = (at + from) / PAGE * PAGE;
    // A spare page after the piece: a NAL walk reads a unit's lead of a few
    // bytes, which may run past the piece's end.
    const std::uint64_t span = (at + to + PAGE - 1) / PAGE * PAGE - m_base + PAGE;
    if (to < from || span > m_cap)
        return false;
    m_loaded.assign(std::size_t(m_cap / PAGE), false);
    return true;
}

const unsigned char *PagedPiece::need(std::uint64_t i, std::uint64_t n)
{
    const std::uint64_t pos = m_at + i;
    if (pos < m_base)
        return m_buf;  // before the piece: no byte a check of it looks at
    const std::uint64_t first = (pos - m_base) / PAGE;
    const std::uint64_t last = std::min<std::uint64_t>((pos - m_base + std::max<std::uint64_t>(n, 1) - 1) / PAGE,
                                                       m_loaded.size() - 1);
    for (std::uint64_t p = first; p <= last; ++p) {
        if (m_loaded[std::size_t(p)])
            continue;
        // The pages still to read in a row, with one read.
        std::uint64_t q = p;
        while (q + 1 <= last && !m_loaded[std::size_t(q + 1)])
            ++q;
        const ReadOutcome got = read_source(m_source, m_base + p * PAGE, m_buf + p * PAGE, (q - p + 1) * PAGE, m_end);
        m_read += (q - p + 1) * PAGE;
        m_unreadable += got.unreadable;
        for (std::uint64_t k = p; k <= q; ++k)
            m_loaded[std::size_t(k)] = true;
        p = q;
    }
    return m_buf + (pos - m_base);
}

bool PagedPiece::escape_in(std::uint64_t s, std::uint64_t last)
{
    s = std::max(s, m_from);
    if (m_to < 3)
        return false;
    last = std::min(last, m_to - 3);
    for (std::uint64_t i = s; i <= last;) {
        const std::uint64_t run = std::min(page_left(i), last - i + 1);
        if (m_free.free((m_at + i) / PAGE)) {
            i += run;
            continue;
        }
        const unsigned char *b = need(i, run);
        for (std::uint64_t k = 0; k < run;) {
            const void *zero = std::memchr(b + k, 0, std::size_t(run - k));
            if (!zero)
                break;
            k = std::uint64_t(static_cast<const unsigned char *>(zero) - b);
            // The two bytes after it may lie on the next page.
            const unsigned char *three = k + 3 <= run ? b + k : need(i + k, 3);
            if (three[1] == 0 && three[2] <= 2)
                return true;
            ++k;
        }
        i += run;
    }
    return false;
}
