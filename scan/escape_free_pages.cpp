#include "scan/escape_free_pages.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether 00 00 0x (x <= 2) begins in bytes [0, n) of `b`, which holds
// `held` >= n bytes; three bytes that run past `held` count as such.
bool escape_begins(const unsigned char *b, std::size_t n, std::size_t held)
{
    std::size_t i = 0;
    while (i < n) {
        const void *zero = std::memchr(b + i, 0, n - i);
        if (!zero)
            return false;
        i = std::size_t(static_cast<const unsigned char *>(zero) - b);
        if (i + 2 >= held)
            return true;
        if (b[i + 1] == 0 && b[i + 2] <= 2)
            return true;
        ++i;
    }
    return false;
}

}  // namespace

void EscapeFreePages::clear()
{
    std::vector<Words>().swap(m_words);
}

void EscapeFreePages::note(const unsigned char *buf, std::uint64_t at, std::size_t len)
{
    const std::uint64_t first = (at + PAGE - 1) / PAGE;
    const std::uint64_t end = std::min((at + len) / PAGE, PAGES_CEILING);
    if (end > first && m_words.size() < (end - 1) / 64 + 1)
        m_words.resize(std::size_t((end - 1) / 64 + 1), Words{0, 0});
    for (std::uint64_t page = first; page < end; ++page) {
        const unsigned char *b = buf + (page * PAGE - at);
        Words &w = m_words[std::size_t(page / 64)];
        const std::uint64_t bit = std::uint64_t(1) << (page % 64);
        if (b[PAGE - 2] != 0 && b[PAGE - 1] != 0)
            w.ends_nonzero |= bit;
        if (!escape_begins(b, PAGE, std::size_t(at + len - page * PAGE)))
            w.free |= bit;
    }
}
