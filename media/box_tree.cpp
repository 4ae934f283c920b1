#include "media/box_tree.h"

#include "media/box.h"

#include <cstring>

namespace media {

namespace {

constexpr int DEEPEST = 12;

bool is_container(const Box &b)
{
    static const char *const types[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "tref"};
    for (const char *t : types)
        if (b.is(t))
            return true;
    return false;
}

// A table: version and flags, a count, then entries of `entry` bytes (after
// `skip` more bytes); with `ascending`, entries of `width` bytes at `field`
// in each that must not go down.
bool table_holds(const Box &b, std::uint64_t skip, std::uint64_t entry, std::uint64_t field, unsigned width,
                 bool ascending)
{
    const std::uint64_t n = b.payload_size();
    if (n < 8 + skip)
        return false;
    const unsigned char *p = b.payload();
    const std::uint64_t count = be32(p + 4 + skip);
    if (count > (n - 8 - skip) / entry || 8 + skip + count * entry != n)
        return false;
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; ascending && i < count; ++i) {
        const unsigned char *e = p + 8 + skip + i * entry + field;
        const std::uint64_t v = width == 8 ? be64(e) : be32(e);
        if (v < last)
            return false;
        last = v;
    }
    return true;
}

bool leaf_holds(const Box &b)
{
    if (b.is("stco"))
        return table_holds(b, 0, 4, 0, 4, true);
    if (b.is("co64"))
        return table_holds(b, 0, 8, 0, 8, true);
    if (b.is("stsc"))
        return table_holds(b, 0, 12, 0, 4, true);
    if (b.is("stss"))
        return table_holds(b, 0, 4, 0, 4, true);
    if (b.is("stts") || b.is("ctts"))
        return table_holds(b, 0, 8, 0, 4, false);
    if (b.is("stsz")) {
        if (b.payload_size() < 12)
            return false;
        return be32(b.payload() + 4) != 0 || table_holds(b, 4, 4, 0, 4, false);
    }
    return true;
}

// Walks the children of `parent` at depth `depth`; `fails_at` gets the
// offset (from `base`) of the first thing that does not hold.
bool tree_holds(const Box &parent, const unsigned char *base, int depth, std::uint64_t *fails_at)
{
    if (depth > DEEPEST) {
        *fails_at = std::uint64_t(parent.at - base);
        return false;
    }
    std::uint64_t covered = 0;
    bool ok = true;
    each_child(parent, [&](const Box &b) {
        if (!b.whole() || b.to_end || b.size < 8 || !is_four_cc(b.type())) {
            ok = false;
            return true;
        }
        if (is_container(b) ? !tree_holds(b, base, depth + 1, fails_at) : !leaf_holds(b)) {
            // A table spoiled anywhere up to its end.
            if (!is_container(b))
                *fails_at = std::uint64_t(b.at - base) + b.size;
            ok = false;
            return true;
        }
        covered += b.size;
        return false;
    });
    if (!ok) {
        if (*fails_at == 0)
            *fails_at = std::uint64_t(parent.payload() - base) + covered;
        return false;
    }
    // QuickTime may close a container with a few zero bytes.
    const std::uint64_t left = parent.payload_size() - covered;
    for (std::uint64_t i = 0; i < left; ++i)
        if (left >= 8 || parent.payload()[covered + i] != 0) {
            *fails_at = std::uint64_t(parent.payload() - base) + covered;
            return false;
        }
    return true;
}

}  // namespace

TreeCheck check_movie_box(const unsigned char *moov, std::uint64_t size)
{
    TreeCheck check;
    const Box root = whole_box(moov, size);
    if (!root || !root.is("moov") || root.size != size)
        return check;
    std::uint64_t fails_at = 0;
    check.holds = tree_holds(root, moov, 0, &fails_at);
    check.fails_at = check.holds ? size : fails_at;
    return check;
}

std::uint64_t next_header_after(const unsigned char *moov, std::uint64_t size, std::uint64_t at)
{
    Box parent = whole_box(moov, size);
    if (!parent || at >= size)
        return 0;
    for (int depth = 0; depth <= DEEPEST; ++depth) {
        Box inside;
        std::uint64_t child_at = 0, walked_to = std::uint64_t(parent.payload() - moov);
        each_child(parent, [&](const Box &b) {
            child_at = std::uint64_t(b.at - moov);
            if (at < child_at + b.size) {
                inside = b;
                return true;
            }
            walked_to = child_at + b.size;
            return false;
        });
        // A cut through a header's size leaves no box there: the header
        // must stand where the last whole child ended.
        if (!inside)
            return at >= walked_to && at < walked_to + LONGEST_HEADER && walked_to < size ? walked_to : 0;
        if (at < child_at + inside.header)
            return child_at;  // `at` is in a header: it must stand from there
        if (!is_container(inside))
            return child_at + inside.size;
        parent = inside;
    }
    return 0;
}

}  // namespace media
