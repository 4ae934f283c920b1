// The video samples of a recording whose moov box was never written (the
// battery died, the card was pulled), found by walking its mdat box from the
// payload: each sample begins with a frame start (the first one may begin
// right after the mdat header) and ends where the chain of its NAL units
// ends; the bytes up to the next frame start belong to the other tracks.
// The walk stops where the recording's frames stop: at the next start of a
// file on the grid, where no frame start follows within reach, where a
// sample's chain breaks at once, or where a frame start's picture does not
// stand up to the next one (the cut, after which a recording the card held
// there before may chain on). The samples before the first key picture are
// left out: they refer to pictures the walk does not hold. The last sample
// walked is dropped when the cut that ended the recording may have left it
// incomplete (it runs over a cluster boundary, or its units hold the zeros
// after the cut) or when it holds no picture (a delimiter whose picture the
// cut took).
#pragma once

#include "rebuild/mdat_lead.h"
#include "rebuild/shaped_samples.h"
#include "scan/byte_source.h"
#include "scan/stream_signatures.h"

#include <cstdint>
#include <vector>

class CardMap;

struct WalkedSample {
    std::uint64_t offset;  // in the file
    std::uint32_t size;
    bool key;              // holds a key picture (IDR, IRAP)
    // Bytes after it up to the next sample walked: the other tracks' (0
    // after the last one walked).
    std::uint32_t gap = 0;
};

struct MdatWalk {
    MdatLead lead;                     // the chain from the ftyp box to the mdat header
    std::uint64_t ftyp_size = 0;
    VideoCodec codec = VideoCodec::None;
    std::vector<WalkedSample> samples;
    bool dropped_last = false;         // the last sample ran into foreign bytes, or held no picture
    std::uint32_t dropped_first = 0;   // samples before the first key picture, left out
    std::uint64_t unreadable = 0;
};

// Ceilings: a sample's bytes, other tracks' bytes between two samples, and
// samples per recording (nine hours at 60 frames/s, an index of about
// 40 MB).
constexpr std::uint64_t WALK_SAMPLE_LONGEST = std::uint64_t(3) << 20;
constexpr std::uint64_t WALK_GAP_LONGEST = std::uint64_t(2) << 20;
constexpr std::size_t WALK_SAMPLE_CEILING = std::size_t(1) << 21;
// The window the walk and its users read a recording through: a sample and
// a unit more.
constexpr std::uint64_t WALK_WINDOW = std::uint64_t(4) << 20;

// Walks the recording whose ftyp box is at Q, with the frame starts of the
// card map, up to `limit` on the card (the next file's start, or the end of
// the source `end`). No samples when the ftyp box is not followed by an mdat
// header.
MdatWalk walk_mdat(ByteSource &source, std::uint64_t end, const CardMap &map, std::uint64_t Q, std::uint64_t limit);

class SoundFrames;

// The first sample of a recording without delimiters: a key picture in
// `codec` whose units begin its mdat payload, or follow the other tracks'
// first samples within 256 KiB of its start; no samples when none is there.
// Either codec's units may pass for the other's here and there: only a
// sibling that decodes the picture tells.
MdatWalk first_chained_sample(ByteSource &source, std::uint64_t end, std::uint64_t Q, std::uint64_t limit,
                              VideoCodec codec);

// The walk of a recording without delimiters, sample after sample from its
// mdat payload: a picture's units (those that begin one, its slices) end
// where a unit that does not go on with it begins; the other tracks' bytes
// after it are told apart by `sounds` (a sibling's sound tracks: AAC frame
// by frame, PCM by the lengths of its chunks) and `shapes` (its other
// tracks, shaped_samples.h) up to where the next picture begins. The walk
// begins at the first sample's key picture and stops where neither a
// picture nor another track's samples follow.
MdatWalk walk_mdat_chains(ByteSource &source, std::uint64_t end, VideoCodec codec, std::uint64_t Q,
                          std::uint64_t limit, const std::vector<SoundFrames *> &sounds,
                          const std::vector<ShapedTrack> &shapes = {});
