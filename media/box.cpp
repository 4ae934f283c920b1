/*
 * Parses ISO base media box headers in memory. box_at reads a size and type at p, given how many
 * bytes the box may span (left) and how many are actually in memory (held). whole_box requires the
 * box to be held entirely. child and descend walk nested boxes by type, returning an empty Box
 * when a step is missing.
 */
#include "media/box.h"

#include <initializer_list>

namespace media {

Box box_at(const unsigned char *p, std::uint64_t left, std::uint64_t held)
{
    // Bytes in memory beyond the box's allowed extent do not count.
    if (held > left)
        held = left;
    if (held < SHORT_HEADER)
        return {};
    Box box;
    box.at = p;
    const std::uint32_t size32 = be32(p);
    // A size field of 1 means a 64-bit size follows the type, which needs the longer header.
    if (size32 == 1) {
        if (held < LONGEST_HEADER)
            return {};
        box.header = LONGEST_HEADER;
        box.size = be64(p + 8);
    } else if (size32 == 0) {
        if (left == EXTENT_UNKNOWN) {
            // Runs to the end of a file whose end is not known: as far as
            // memory tells.
            box.size = held;
        } else {
            box.size = left;
        }
        box.to_end = true;
    } else {
        box.size = size32;
    }
    // A size smaller than its header, or beyond the allowed extent, makes the box invalid.
    if (box.size < box.header || box.size > left)
        return {};
    // held is the part in memory, for example 400 bytes of a 1000-byte box, which is then not
    // whole.
    box.held = box.size < held ? box.size : held;
    return box;
}

Box whole_box(const unsigned char *p, std::uint64_t held)
{
    if (!p)
        return {};
    // Passing held as left makes any box larger than memory invalid.
    Box box = box_at(p, held, held);
    // A box of size 0 takes what is held; any other must fit it.
    return box && box.whole() ? box : Box{};
}

Box child(const Box &parent, const char *type)
{
    Box found;
    each_child(parent, [&](const Box &b) {
        // Boxes of the right type that are not wholly held are passed over.
        if (!b.is(type) || !b.whole())
            return false;
        found = b;
        return true;
    });
    return found;
}

Box descend(const Box &parent, std::initializer_list<const char *> path)
{
    Box at = parent;
    for (const char *type : path) {
        at = child(at, type);
        if (!at)
            break;
    }
    return at;
}

bool is_four_cc(const unsigned char *b)
{
    for (int i = 0; i < 4; ++i)
        if ((b[i] < 0x20 || b[i] > 0x7E) && b[i] != 0xA9)
            return false;
    return true;
}

}  // namespace media
