#include "rebuild/sample_check.h"


#include <algorithm>
#include <cstring>

bool find_escapes(const unsigned char *bytes, std::uint64_t from, std::uint64_t to, std::size_t limit,
                  std::vector<std::uint32_t> *marks)
{
    marks->clear();
    std::uint64_t i = from;
    while (to >= 3 && i + 2 < to) {
        const void *zero = std::memchr(bytes + i, 0, std::size_t(to - 2 - i));
        if (!zero)
            break;
        i = std::uint64_t(static_cast<const unsigned char *>(zero) - bytes);
        if (bytes[i + 1] == 0 && bytes[i + 2] <= 2) {
            if (marks->size() == limit)
                return false;
            marks->push_back(std::uint32_t(i));
        }
        ++i;
    }
    return true;
}

namespace {

// Whether an escape begins at some i with s <= i and i + 3 <= e.
bool escape_within(const ChunkBytes &b, const std::vector<std::uint32_t> &head,
                   const std::vector<std::uint32_t> &tail, std::uint64_t s, std::uint64_t e)
{
    if (e < s + 3)
        return false;
    const std::uint64_t last = e - 3;
    if (b.head_pages) {
        // Wholly in the head, or wholly in the tail.
        if (b.cut >= 3 && s + 3 <= b.cut && b.head_pages->escape_in(s, std::min(last, b.cut - 3)))
            return true;
        if (last >= std::max(s, b.cut) && b.tail_pages->escape_in(std::max(s, b.cut), last))
            return true;
    } else {
        // Wholly in the head: i + 3 <= cut.
        const auto h = std::lower_bound(head.begin(), head.end(), s);
        if (h != head.end() && *h <= last && *h + 3 <= b.cut)
            return true;
        // Wholly in the tail: i >= cut.
        const auto t = std::lower_bound(tail.begin(), tail.end(), std::max(s, b.cut));
        if (t != tail.end() && *t <= last)
            return true;
    }
    // Across the cut; it begins with a 0 of the head.
    if (b.head_pages && b.head_pages->nonzero_before(b.cut))
        return false;
    for (std::uint64_t i = b.cut >= 2 ? b.cut - 2 : 0; i < b.cut && i <= last; ++i)
        if (i >= s && b.at(i) == 0 && b.at(i + 1) == 0 && b.at(i + 2) <= 2)
            return true;
    return false;
}

}  // namespace

bool samples_hold(VideoCodec codec, const ChunkBytes &b, const std::vector<std::uint32_t> &sizes,
                  const std::vector<std::uint32_t> &head_marks, const std::vector<std::uint32_t> &tail_marks)
{
    const NalSyntax nal(codec);
    std::uint64_t p = 0;
    for (const std::uint32_t size : sizes) {
        const std::uint64_t end = p + size;
        if (size == 0 || end > b.length)
            return false;
        const NalWalk walk = nal.each_nal(p, end, b.reader(), [&](const NalUnit &unit) {
            return !escape_within(b, head_marks, tail_marks, unit.payload(), unit.next());
        });
        if (!walk.whole())
            return false;
        p = end;
    }
    return !sizes.empty();
}

namespace {

// Random data of CODED_SPAN bytes lacks fewer than one value in 10^13.
constexpr unsigned CODED_VALUES = 200;

// Distinct byte values in bytes [from, to) of the chunk, counted up to
// CODED_VALUES: coded data reaches it within its first page.
unsigned distinct_values(const ChunkBytes &b, std::uint64_t from, std::uint64_t to)
{
    bool seen[256] = {};
    unsigned n = 0;
    for (std::uint64_t i = from; i < to && n < CODED_VALUES;) {
        const std::uint64_t run = std::min(to - i, b.run(i));
        if (run == 0)
            break;  // past the chunk's end
        const unsigned char *p = b.span(i, run);
        for (std::uint64_t k = 0; k < run && n < CODED_VALUES; ++k) {
            n += !seen[p[k]];
            seen[p[k]] = true;
        }
        i += run;
    }
    return n;
}

}  // namespace

bool slices_look_coded(VideoCodec codec, const ChunkBytes &b, const std::vector<std::uint32_t> &sizes,
                       std::uint64_t grid, std::uint64_t cluster)
{
    const NalSyntax nal(codec);
    // Whether every cluster cell of the card that the unit's slice covers
    // looks coded.
    auto cells_coded = [&](const NalUnit &unit) {
        const std::uint64_t from = unit.payload() + nal.header_bytes(), to = unit.next();
        if (!nal.is_slice(unit.type) || to <= from)
            return true;
        std::uint64_t cell = from < grid ? 0 : grid + (from - grid) / cluster * cluster;
        while (cell < to) {
            const std::uint64_t next = cell < grid ? grid : cell + cluster;
            const std::uint64_t lo = std::max(cell, from), hi = std::min(next, to);
            if (hi >= lo + CODED_SPAN && distinct_values(b, lo, hi) < CODED_VALUES)
                return false;
            cell = next;
        }
        return true;
    };
    std::uint64_t p = 0;
    for (const std::uint32_t size : sizes) {
        const std::uint64_t end = std::min<std::uint64_t>(p + size, b.length);
        if (nal.each_nal(p, end, b.reader(), cells_coded).end == NalWalk::Stopped)
            return false;
        p = end;
    }
    return true;
}
