#include "scan/escape_free_pages.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Whether 00 00 0x (x <= 2) begins at one of the places [0, n) of `b`, n a
// multiple of 32, each place's three bytes held: thirty-two places at a
// time, four blocks to a test, as the pass notes every page it reads.
__attribute__((target("avx2"))) inline __m256i escapes_at(const unsigned char *b)
{
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi8(2);
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 2));
    const __m256i zeros = _mm256_and_si256(_mm256_cmpeq_epi8(v0, zero), _mm256_cmpeq_epi8(v1, zero));
    return _mm256_and_si256(zeros, _mm256_cmpeq_epi8(_mm256_min_epu8(v2, two), v2));
}

__attribute__((target("avx2"))) bool escape_in_blocks_avx2(const unsigned char *b, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(escapes_at(b + i), escapes_at(b + i + 32)),
                                            _mm256_or_si256(escapes_at(b + i + 64), escapes_at(b + i + 96)));
        if (!_mm256_testz_si256(any, any))
            return true;
    }
    for (; i < n; i += 32) {
        const __m256i any = escapes_at(b + i);
        if (!_mm256_testz_si256(any, any))
            return true;
    }
    return false;
}

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Whether 00 00 0x (x <= 2) begins in bytes [0, n) of `b`, which holds
// `held` >= n bytes; three bytes that run past `held` count as such.
bool escape_begins(const unsigned char *b, std::size_t n, std::size_t held)
{
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The places whose three bytes are held, in whole blocks.
    const std::size_t whole = std::min(n, held >= 2 ? held - 2 : 0) / 32 * 32;
    if (have_avx2()) {
        if (escape_in_blocks_avx2(b, whole))
            return true;
        i = whole;
    }
#endif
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
