// Which 4 KiB pages of the card hold no 00 00 00, 00 00 01 or 00 00 02
// beginning in them. A NAL unit's payload never holds one (the encoder
// escapes them), so a check of a chunk's samples need not read such a page
// to look for one: only the pages it reads for a unit's header or to judge
// how coded a slice looks. Planning a recording that the file system broke
// around its proxy's runs then reads a few pages per break instead of the
// whole chunk on both sides of it.
//
// The reading pass notes each page from the bytes it reads anyway. A page
// it did not judge (past the ceiling, not read yet, cut by a buffer's edge)
// counts as one that may hold such bytes, so a check reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class EscapeFreePages
{
public:
    static constexpr std::uint64_t PAGE = 4096;
    // Two bits per page for the first 1 TiB of a source: 64 MiB at most
    // (16 MiB for a 256 GB card).
    static constexpr std::uint64_t PAGES_CEILING = (std::uint64_t(1) << 40) / PAGE;

    // The bits of 64 pages at a time, as a session file keeps them: pages
    // [64 k, 64 k + 64) are word k's bits 0 to 63.
    struct Words {
        std::uint64_t free;
        std::uint64_t ends_nonzero;
    };

    void clear();
    // Judges the whole pages of the bytes [at, at + len) of the source,
    // which come after those noted before.
    void note(const unsigned char *buf, std::uint64_t at, std::size_t len);
    // Whether no such three bytes begin in page `page` (position / PAGE).
    bool free(std::uint64_t page) const { return page / 64 < m_words.size() && bit(m_words[page / 64].free, page); }
    // Whether neither of the page's last two bytes is 0: no such three
    // bytes can begin there whatever follows the page (a chunk cut at its
    // end goes on elsewhere).
    bool ends_nonzero(std::uint64_t page) const
    {
        return page / 64 < m_words.size() && bit(m_words[page / 64].ends_nonzero, page);
    }
    std::size_t bytes() const { return m_words.capacity() * sizeof(Words); }
    // Up to the last page noted; a later note may set bits of the last word.
    const std::vector<Words> &words() const { return m_words; }
    // Takes the words an earlier scan of the same source noted.
    void restore(std::vector<Words> words) { m_words = std::move(words); }

private:
    static bool bit(std::uint64_t word, std::uint64_t page) { return word >> (page % 64) & 1u; }

    std::vector<Words> m_words;
};
