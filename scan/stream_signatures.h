// The signatures the stream search looks for at every byte of the card:
// the first bytes of a video frame in an MP4 sample, and a moov box.
#pragma once

#include "media/box.h"
#include "media/movie_start.h"
#include "media/video_codec.h"
#include "media/video_syntax.h"

#include <cstdint>
#include <cstring>

// Bytes a start needs to be recognised: a moov start is tested over its
// 64-bit header and its first child's, so nothing in the last 24 bytes of
// what was read can start anything.
constexpr unsigned START_SPAN = media::MOOV_START_BYTES;

// A "moov" box of any first child, movie header version or size form.
inline bool is_moov_start(const unsigned char *b)
{
    return media::moov_start(b).found;
}

// A moov box smaller than its own header and one child's is no box.
constexpr std::uint64_t MOOV_MIN_SIZE = media::MOOV_SMALLEST;


// Which signature found a frame start: a 4-byte NAL length, then an
// access-unit delimiter, the first unit of a frame in an MP4 sample.
enum class FrameSignature : std::uint8_t {
    None = 0,
    H264Delimiter = 1,  // length 2, NAL type 9
    H265Delimiter = 2,  // length 3, NAL type 35 (layer 0), then the picture type
};

inline VideoCodec codec_of(FrameSignature signature)
{
    switch (signature) {
    case FrameSignature::H264Delimiter:
        return VideoCodec::H264;
    case FrameSignature::H265Delimiter:
        return VideoCodec::H265;
    default:
        return VideoCodec::None;
    }
}

// Reads START_SPAN bytes at most: each codec's own test of a sample start.
static_assert(DELIMITER_SPAN <= START_SPAN, "a frame start is tested within the span of a start");
inline FrameSignature frame_signature(const unsigned char *b)
{
    if ((b[0] | b[1] | b[2]) != 0)
        return FrameSignature::None;
    if (h264_delimiter_at(b))
        return FrameSignature::H264Delimiter;
    if (h265_delimiter_at(b))
        return FrameSignature::H265Delimiter;
    return FrameSignature::None;
}

inline bool is_frame_start(const unsigned char *b)
{
    return frame_signature(b) != FrameSignature::None;
}

// The scan and the rebuild read and write big-endian numbers as the boxes do.
using media::be32;
using media::put_be32;
