#include "media/sample_shape.h"

#include <cstring>

namespace media {

namespace {

// A raw AAC frame is a run of syntax elements closed by the END element
// (id 7), then zero bits up to the byte boundary. It opens with the first
// channel element (a single or a pair channel element, instance 0) or with
// a fill element. Bytes that are zeros or belong to something else rarely
// both open and end that way.
Shape aac_frame_shape(const unsigned char *b, std::uint64_t n)
{
    const unsigned element = b[0] >> 5, instance = (b[0] >> 1) & 15;
    constexpr unsigned SINGLE = 0, PAIR = 1, FILL = 6;
    if (n < 2 || !(((element == SINGLE || element == PAIR) && instance == 0) || element == FILL))
        return Shape::Fails;
    std::uint32_t last = (std::uint32_t(b[n - 2]) << 8) | b[n - 1];
    if (last == 0)
        return Shape::Fails;
    while ((last & 1) == 0)
        last >>= 1;
    return (last & 7) == 7 ? Shape::Holds : Shape::Fails;
}

}  // namespace

Shape sample_shape(const char *format, const unsigned char *bytes, std::uint64_t size)
{
    if (std::memcmp(format, "mp4a", 4) == 0)
        return aac_frame_shape(bytes, size);
    // GoPro's telemetry opens every sample with its device container.
    if (std::memcmp(format, "gpmd", 4) == 0)
        return size >= 8 && std::memcmp(bytes, "DEVC", 4) == 0 ? Shape::Holds : Shape::Fails;
    return Shape::Untold;
}

}  // namespace media
