// The samples of a recording's tracks other than its video and sound, told
// apart where a camera lays them between its pictures by what they are: a
// camera's telemetry ("gpmd") by the structure of its records, timed text
// ("tx3g", QuickTime's "text") by its length and the boxes after the text,
// and a track whose samples nearly all take one size (a camera's record
// ahead of every chunk, a sound codec of fixed frames) by that size. Sound
// frames are told apart by sound_frames.h.
#pragma once

#include "media/track.h"

#include <cstdint>

enum class SampleShape { None, Telemetry, Text, Sized };

struct ShapedTrack {
    SampleShape shape = SampleShape::None;
    std::uint32_t size = 0;  // Sized: its samples' size
};

// How the sibling's track's samples are told apart; None when they cannot be.
ShapedTrack shape_of(const media::Track &track);

// The length of the track's sample that begins at b, within n bytes; 0 when
// none does. Any bytes pass for a sized track's sample: only what follows
// it can tell.
std::uint32_t shaped_sample(const ShapedTrack &track, const unsigned char *b, std::uint64_t n);
