// The one walker over ISO BMFF / QuickTime boxes. Every reader of boxes in
// the program (the start tests, the stream search, the moov tables, the
// lead of a recorded file, the index writer, the facts shown to the user)
// walks with these rules:
//   - a header is 8 bytes: a 32-bit size and a four-character type;
//   - size 1: a 64-bit size follows the type (a 16-byte header);
//   - size 0: the box runs to the end of its parent;
//   - a size below its own header, or beyond what is left of the parent,
//     ends the walk: nothing after it can be trusted;
//   - the next box always begins at start + size.
// The parent's extent and the bytes held in memory are kept apart, so that
// a walk over the first bytes of a file can report a box (an mdat) that
// runs on past what was read.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace media {

inline std::uint32_t be32(const unsigned char *b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

inline std::uint64_t be64(const unsigned char *b)
{
    return std::uint64_t(be32(b)) << 32 | be32(b + 4);
}

inline std::uint16_t be16(const unsigned char *b)
{
    return std::uint16_t(b[0] << 8 | b[1]);
}

inline void put_be32(unsigned char *b, std::uint32_t v)
{
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

// A box header is 8 bytes, or 16 with a 64-bit size.
constexpr std::uint32_t SHORT_HEADER = 8;
constexpr std::uint32_t LONGEST_HEADER = 16;

// A parent whose end is not known (the file a box lies in).
constexpr std::uint64_t EXTENT_UNKNOWN = ~std::uint64_t(0);

struct Box {
    const unsigned char *at = nullptr;  // its first header byte; null: no box
    std::uint64_t size = 0;             // header included
    std::uint32_t header = SHORT_HEADER;  // or LONGEST_HEADER with a 64-bit size
    std::uint64_t held = 0;             // bytes of it in memory from `at`
    bool to_end = false;                // size 0: it runs to its parent's end

    explicit operator bool() const { return at != nullptr; }
    bool is(const char *type) const { return at && std::memcmp(at + 4, type, 4) == 0; }
    const unsigned char *type() const { return at + 4; }
    // The whole box is in memory.
    bool whole() const { return at && held == size; }
    const unsigned char *payload() const { return at + header; }
    std::uint64_t payload_size() const { return size - header; }
    // Payload bytes in memory.
    std::uint64_t payload_held() const { return held > header ? held - header : 0; }
};

// The header at `p`, where `left` bytes of the parent remain and `held`
// bytes are in memory (held <= left). An empty box when the header is not
// in memory or breaks the rules above.
Box box_at(const unsigned char *p, std::uint64_t left, std::uint64_t held);

// The box that begins `held` bytes of memory as a whole (a moov copy): it
// must fit them.
Box whole_box(const unsigned char *p, std::uint64_t held);

// Calls on_box(box) for each box of [begin, begin + extent), `held` bytes
// of which are in memory, until on_box returns true (then true) or the
// walk ends (false). `extent` may be EXTENT_UNKNOWN.
template <typename OnBox>
bool each_box(const unsigned char *begin, std::uint64_t extent, std::uint64_t held, OnBox &&on_box)
{
    if (held > extent)
        held = extent;
    std::uint64_t at = 0;
    while (at < held) {
        const Box box = box_at(begin + at, extent == EXTENT_UNKNOWN ? EXTENT_UNKNOWN : extent - at, held - at);
        if (!box)
            return false;
        if (on_box(box))
            return true;
        if (box.to_end || box.size > extent - at)
            return false;
        at += box.size;
    }
    return false;
}

// The children of a box held whole, walked the same way.
template <typename OnBox>
bool each_child(const Box &parent, OnBox &&on_box)
{
    if (!parent || parent.held < parent.header)
        return false;
    return each_box(parent.payload(), parent.payload_size(), parent.payload_held(), on_box);
}

// The first child of the given type held whole, or an empty box.
Box child(const Box &parent, const char *type);

// child(child(...)) along a path such as {"mdia", "minf", "stbl"}.
Box descend(const Box &parent, std::initializer_list<const char *> path);

// Four bytes a box type or brand can be: printable ASCII, or the (c) sign
// QuickTime puts first in its metadata keys.
bool is_four_cc(const unsigned char *b);

}  // namespace media
