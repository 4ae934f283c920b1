// What planning a file draws on, handed in by whoever plans it (the scan,
// the recovery, a test) so that the planner reads no process-wide state:
// the card, its map, the frames found on it and the scratch space a check
// of a chunk reads into.
#pragma once

#include "rebuild/frame_index.h"
#include "scan/byte_source.h"

#include <cstddef>
#include <cstdint>

class CardMap;

// The frame indexes a plan takes its frames from, one per codec, so that a
// chunk only meets frames of its own track's codec.
struct FrameSets {
    FrameIndex *stretch[2] = {};  // of the group's stretch: H.264, H.265
    FrameIndex *card[2] = {};     // of the whole card; null: the stretch only

    static std::size_t slot(VideoCodec codec) { return codec == VideoCodec::H265 ? 1 : 0; }
    FrameIndex &stretch_of(VideoCodec codec) const { return *stretch[slot(codec)]; }
    FrameIndex *card_of(VideoCodec codec) const { return card[slot(codec)]; }
};

// Two buffers a check reads card bytes into, each with one aligned read:
// `large` holds a file's first bytes or the part of a chunk before a cut,
// `chunk` a chunk's bytes. Their sizes bound what can be checked.
struct PlanScratch {
    unsigned char *large = nullptr;
    std::size_t large_size = 0;
    unsigned char *chunk = nullptr;
    std::size_t chunk_size = 0;
};

// Where the next file of any kind (a recording's start, a photo) found on
// the card begins after `from`, or `end` when none does.
using NextStart = std::uint64_t (*)(std::uint64_t from, std::uint64_t end);
// The last photo found on the card that begins at or before `at`: where
// it begins and where its measured length ends (`position` while it is not
// measured yet).
struct PhotoSpan {
    bool found = false;
    std::uint64_t position = 0;
    std::uint64_t end = 0;
};
using PhotoBefore = PhotoSpan (*)(std::uint64_t at);

struct PlanInputs {
    ByteSource &source;
    std::uint64_t end;  // where the source's bytes end
    const CardMap &map;
    FrameSets frames;
    PlanScratch scratch;
    NextStart next_start;
    PhotoBefore photo_before = nullptr;
};
