// Whether bytes on the card can be a sample of a track, from what every
// sample of the track's format looks like. It lets a chunk of sound or
// telemetry be placed where no picture vouches for the bytes around it; a
// format whose samples have no shape to test (timecode) is never vouched for
// this way, and uncompressed sound only by a run of its samples.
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

// Whether the format's samples are uncompressed sound, which has no shape
// sample by sample.
bool is_pcm(const char *format);

// A run of uncompressed sound samples, `frame_bytes` each (every channel's
// value for one instant): sound changes little from one instant to the
// next, while coded pictures, compressed sound and other bytes read as
// sound jump about. Holds for a run that changes as little as sound does;
// Untold otherwise (loud noise is sound too), for silence, and for a
// layout it does not know.
Shape pcm_run_shape(const char *format, const unsigned char *bytes, std::uint64_t size, std::uint32_t frame_bytes);

}  // namespace media
