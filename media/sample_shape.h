// Whether bytes on the card can be a sample of a track, from what every
// sample of the track's format looks like. It lets a chunk of sound or
// telemetry be placed where no picture vouches for the bytes around it; a
// format whose samples have no shape to test (PCM, timecode) is never
// vouched for this way.
#pragma once

#include <cstdint>

namespace media {

enum class Shape : std::uint8_t {
    Untold,  // the format gives nothing to test
    Holds,
    Fails,
};

// `format` is the track's first sample description ("mp4a", "gpmd", ...).
Shape sample_shape(const char *format, const unsigned char *bytes, std::uint64_t size);

}  // namespace media
