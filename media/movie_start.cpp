#include "media/movie_start.h"

#include "media/box.h"

#include <cstring>

namespace media {

namespace {

// What stands after an ftyp box in the files of cameras, phones, drones and
// muxers; a box of any other type there says the bytes are not a movie's.
bool is_top_level_after_ftyp(const unsigned char *type)
{
    static const char *const types[] = {"free", "skip", "wide", "mdat", "moov", "meta", "uuid", "pdin",
                                        "moof", "sidx", "styp", "prfl", "udta", "junk", "PICT", "pnot",
                                        "bxml", "xml ", "ssix", "mfra", "emsg", "prft", "jp2h", "jumb"};
    for (const char *t : types)
        if (std::memcmp(type, t, 4) == 0)
            return true;
    return false;
}

// A type a moov box's first child can have: a letter (or QuickTime's (c)
// sign) followed by letters, digits or spaces, as every box of a movie
// header has.
bool is_child_type(const unsigned char *t)
{
    auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0xA9; };
    if (!letter(t[0]))
        return false;
    for (int i = 1; i < 4; ++i)
        if (!letter(t[i]) && !(t[i] >= '0' && t[i] <= '9') && t[i] != ' ')
            return false;
    return true;
}

}  // namespace

bool is_ftyp_box(const unsigned char *b, std::size_t held, FtypBrands *brands)
{
    if (held < 16 || std::memcmp(b + 4, "ftyp", 4) != 0)
        return false;
    const std::uint64_t size = be32(b);
    if (size < 16 || size > FTYP_LONGEST || size % 4 != 0 || size + 8 > held)
        return false;
    // Major brand, minor version, then the compatible brands.
    if (!is_four_cc(b + 8))
        return false;
    bool only_qt = size > 16;
    for (std::uint64_t at = 16; at < size; at += 4) {
        if (!is_four_cc(b + at))
            return false;
        only_qt = only_qt && std::memcmp(b + at, "qt  ", 4) == 0;
    }
    const unsigned char *next = b + size;
    const std::uint32_t next_size = be32(next);
    if (!is_top_level_after_ftyp(next + 4) || (next_size > 1 && next_size < 8))
        return false;
    if (brands)
        *brands = std::memcmp(b + 8, "qt  ", 4) == 0 || only_qt ? FtypBrands::QuickTime : FtypBrands::Movie;
    return true;
}

MoovStart moov_header(const unsigned char *b)
{
    MoovStart start;
    if (std::memcmp(b + 4, "moov", 4) != 0)
        return start;
    const std::uint32_t size32 = be32(b);
    std::uint64_t size = size32;
    std::uint32_t header = 8;
    if (size32 == 1) {
        size = be64(b + 8);
        header = 16;
        if (size < header + 8)
            return start;
    } else if (size32 != 0 && size32 < MOOV_SMALLEST) {
        return start;
    }
    start.found = true;
    start.size = size;
    start.header = header;
    return start;
}

MoovStart moov_start(const unsigned char *b)
{
    const MoovStart start = moov_header(b);
    if (!start.found)
        return start;
    // The first child: a 32-bit size (a child of 64 bits says 1), no larger
    // than the moov box, and a type of letters.
    const unsigned char *c = b + start.header;
    const std::uint32_t child_size = be32(c);
    if ((child_size < 8 && child_size != 1) || !is_child_type(c + 4))
        return MoovStart{};
    if (start.size != 0 && child_size > start.size - start.header)
        return MoovStart{};
    return start;
}

}  // namespace media
