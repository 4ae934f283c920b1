// The video codecs whose samples the program reads, as a track's sample
// entry names them: avc1/avc3 (H.264) and hvc1/hev1 (H.265).
#pragma once

#include <cstdint>

enum class VideoCodec : std::uint8_t { None = 0, H264 = 1, H265 = 2 };
