// The start signatures tested at every 32 KiB step of the source. Each test
// looks at the first ten bytes of the step only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned SIGNATURE_BYTES = 10;

// b[4..7] = "ftyp" and b[8..9] = "qt".
bool is_quicktime_start(const unsigned char *b);
// b[4..7] = "ftyp" and b[8..9] one of "mp", "av", "MS".
bool is_video_start(const unsigned char *b);
// b[0..2] = FF D8 FF.
bool is_photo_start(const unsigned char *b);
// A photo start whose b[3..7] is one of the camera's three marker headers:
// JFIF APP0 of length 16, Exif APP1 of length 2044 or 14831.
bool is_marker_photo(const unsigned char *b);

enum class MovieStart { None, Video, QuickTime };
// What a step holds of a movie: the two tests above on their ten bytes
// first, as the camera's own brands are told; then an ftyp box of any other
// brand whose structure holds (media/movie_start.h), a QuickTime start when
// its brands are QuickTime's alone. `held` bytes are readable at b.
MovieStart movie_start(const unsigned char *b, std::size_t held);
