// An index of its own for a file the card holds only part of: the samples
// whose bytes are missing leave every table of their track, and their
// durations go to the sample before, so that picture and sound stay in
// step; samples missing from a track's start become an empty edit. A video
// run broken by a missing sample resumes at the next key frame: the frames
// between would only decode as garbage and are left out too. A track left
// with no sample leaves the file, the video track too when the card holds
// only the sound of a recording. Each sample that stays keeps its offset in
// the file.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct PlayableIndex {
    std::vector<unsigned char> moov;  // empty when the box's tables do not hold together
    // Of the video track, in milliseconds of its presentation: how long it
    // was recorded, how long of it plays, and the stretches it skips, in
    // order.
    std::uint64_t recorded_ms = 0;
    std::uint64_t playable_ms = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint32_t dropped_frames = 0;  // video samples on the card left out: no key frame before them
    std::uint32_t missing_samples = 0; // of every track, for want of their bytes
    // Whether the video track keeps a sample; without one it is left out
    // and the file holds the other tracks' samples alone (its sound).
    bool picture_kept = false;
};

// Whether the file holds chunk `chunk` of the trak box `trak` (counted
// among the box's whole trak boxes), `bytes` long at `offset` in the file.
using ChunkHeld = std::function<bool(std::uint32_t trak, std::uint32_t chunk, std::uint64_t offset, std::uint64_t bytes)>;

// The `size`-byte moov box `moov` with each track's tables cut to the
// chunks `held` and the key frames after a gap.
PlayableIndex playable_index(const unsigned char *moov, std::uint64_t size, const ChunkHeld &held);
