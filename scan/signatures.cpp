/*
 * Tests the first ten bytes of a step for a photo or movie start by fixed byte comparisons.
 * movie_start combines the tests: the fixed brand tests decide first, and only an ftyp box of some
 * other brand goes on to the full box check.
 */
#include "scan/signatures.h"

#include "media/movie_start.h"

#include <cstring>

namespace {

bool has_ftyp(const unsigned char *b)
{
    return std::memcmp(b + 4, "ftyp", 4) == 0;
}

bool brand_is(const unsigned char *b, const char *two)
{
    // Compares just the two bytes after "ftyp", so "mp" matches any brand beginning with those two
    // letters.
    return b[8] == static_cast<unsigned char>(two[0]) && b[9] == static_cast<unsigned char>(two[1]);
}

}  // namespace

bool is_quicktime_start(const unsigned char *b)
{
    return has_ftyp(b) && brand_is(b, "qt");
}

bool is_video_start(const unsigned char *b)
{
    return has_ftyp(b) && (brand_is(b, "mp") || brand_is(b, "av") || brand_is(b, "MS"));
}

bool is_photo_start(const unsigned char *b)
{
    return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool is_marker_photo(const unsigned char *b)
{
    static const unsigned char headers[3][5] = {
        {0xE0, 0x00, 0x10, 'J', 'F'},
        {0xE1, 0x07, 0xFC, 'E', 'x'},
        {0xE1, 0x39, 0xEF, 'E', 'x'},
    };
    if (!is_photo_start(b))
        return false;
    for (const auto &h : headers)
        if (std::memcmp(b + 3, h, sizeof h) == 0)
            return true;
    return false;
}

MovieStart movie_start(const unsigned char *b, std::size_t held)
{
    if (!has_ftyp(b))
        return MovieStart::None;
    if (is_quicktime_start(b))
        return MovieStart::QuickTime;
    if (is_video_start(b))
        return MovieStart::Video;
    media::FtypBrands brands;
    if (!media::is_ftyp_box(b, held, &brands))
        return MovieStart::None;
    // Brands that are QuickTime's alone give QuickTime; any other mix counts as a video start.
    return brands == media::FtypBrands::QuickTime ? MovieStart::QuickTime : MovieStart::Video;
}
