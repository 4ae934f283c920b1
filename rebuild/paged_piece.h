// One piece of a chunk being checked (its head before a cut, or its rest),
// read from the card a page at a time as the check reaches its bytes. The
// NAL walk of a sample reads the pages its units' headers lie in, the judge
// of coded slices a page or so per cluster, and the look for 00 00 0x only
// the pages the reading pass did not find free of them: a chunk of one
// large slice costs a few pages, not its whole length.
#pragma once

#include "scan/byte_source.h"
#include "scan/escape_free_pages.h"

#include <cstdint>
#include <vector>

class PagedPiece
{
public:
    static constexpr std::uint64_t PAGE = EscapeFreePages::PAGE;

    PagedPiece(ByteSource &source, std::uint64_t end, const EscapeFreePages &free, unsigned char *buf,
               std::uint64_t cap);

    // Lays the piece out anew: the chunk's offsets [from, to) lie at card
    // positions at + offset, nothing read yet. False when they do not fit
    // the buffer.
    bool place(std::uint64_t at, std::uint64_t from, std::uint64_t to);
    // The n bytes at chunk offset i, their pages read if they were not.
    // Offsets outside [from, to) may stand for other bytes of the card or
    // be cut short by the buffer's end.
    const unsigned char *need(std::uint64_t i, std::uint64_t n);
    // Bytes from offset i to the end of its page of the card.
    std::uint64_t page_left(std::uint64_t i) const { return PAGE - (m_at + i) % PAGE; }
    // Whether 00 00 00, 00 00 01 or 00 00 02 begins at an offset in
    // [s, last], its three bytes within the piece.
    bool escape_in(std::uint64_t s, std::uint64_t last);
    // Whether the bytes at offsets i - 2 and i - 1 are known not to be 0
    // without reading them: they end a page of the card.
    bool nonzero_before(std::uint64_t i) const
    {
        const std::uint64_t pos = m_at + i;
        return i >= 2 && pos % PAGE == 0 && m_free.ends_nonzero(pos / PAGE - 1);
    }
    // Where offset 0 lies on the card.
    std::uint64_t at() const { return m_at; }

    // Bytes read from the card, and those of them that could not be read,
    // over every placing.
    std::uint64_t read() const { return m_read; }
    std::uint64_t unreadable() const { return m_unreadable; }

private:
    ByteSource &m_source;
    std::uint64_t m_end;
    const EscapeFreePages &m_free;
    unsigned char *m_buf;
    std::uint64_t m_cap;
    std::uint64_t m_at = 0;
    std::uint64_t m_base = 0;  // the card position of m_buf[0], on a page
    std::uint64_t m_from = 0, m_to = 0;
    std::vector<bool> m_loaded;  // per page of the buffer
    std::uint64_t m_read = 0;
    std::uint64_t m_unreadable = 0;
};
