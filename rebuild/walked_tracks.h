// The samples of a walked recording's other tracks: the bytes between two
// video samples (mdat_walk.h) hold what the camera wrote meanwhile, sound
// told apart frame by frame as the sibling's sample descriptions allow
// (sound_frames.h), the other tracks by their shape (shaped_samples.h:
// telemetry records, timed text, samples of one size). Each track's run of
// samples between two video samples makes one chunk of it. A timecode
// track's one sample, the recording's start time, stands at the payload's
// start ahead of the first picture or among the first picture's other
// samples, and lasts the whole recording. Tracks whose samples cannot be
// told apart are left out and named.
#pragma once

#include "rebuild/counted_window.h"
#include "rebuild/mdat_walk.h"

#include <QStringList>
#include <cstdint>
#include <vector>

struct WalkedTrack {
    std::uint32_t trak = 0;                    // the sibling's trak box, counted among those held whole
    std::vector<std::uint64_t> chunk_offsets;  // in the file
    std::vector<std::uint32_t> per_chunk;      // samples of each chunk
    std::uint32_t sample_count = 0;
    std::uint32_t uniform_size = 0;            // every sample's size (PCM), or 0:
    std::vector<std::uint32_t> sizes;          // the size of each sample
    bool whole_recording = false;              // one sample as long as the video (a timecode)
};

// Ceiling of a track's samples whose sizes are kept one by one: nine hours
// of AAC at 96 kHz.
constexpr std::size_t WALK_SOUND_SIZES_CEILING = std::size_t(1) << 22;

struct OtherTracks {
    std::vector<WalkedTrack> tracks;  // with at least one sample, in the sibling's order
    QStringList left_out;             // handler types of the tracks left out ("meta", "tmcd")
    // The first video sample whose gap the tracks' samples do not fill up
    // to the next one: where the recording was cut between two pictures and
    // another recording's bytes lie on (known when no track is left out).
    std::size_t first_unfilled = SIZE_MAX;
};

// Reads the gap after each sample of `samples` (offsets from Q) through
// `card`, with the sample descriptions of the sibling moov box's tracks;
// the timecode from the bytes between the mdat payload (`payload`, from Q)
// and the first sample.
OtherTracks walk_other_tracks(CountedWindow &card, std::uint64_t Q, std::uint64_t payload,
                              const std::vector<WalkedSample> &samples, const unsigned char *sibling,
                              std::uint64_t size);
