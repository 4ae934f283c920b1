// Every chunk of every track of a plan's moov box, and where on the card
// its bytes lie. The video chunks are placed by the planner's rules; each
// chunk of another track (sound, timecode, telemetry) by the spacing of the
// piece it lies in, known from the located chunks around it in file order:
//   - between two whose spacing is the same, in that piece;
//   - between two of different pieces, on the one side of the cluster
//     boundary between them when there is exactly one; a chunk across it
//     has its head up to the boundary and its rest right before the next
//     located chunk;
//   - otherwise where a located neighbour's spacing puts it, when its
//     samples have their format's shape there (media/sample_shape.h).
// The recording's own head and its moov box count as located neighbours.
// A chunk none of these places is missing.
#pragma once

#include "media/track.h"
#include "rebuild/place_rule.h"
#include "rebuild/plan_inputs.h"

#include <cstdint>
#include <vector>

struct VideoPlan;

constexpr std::uint32_t NO_SPAN = 0xFFFFFFFFu;

// A chunk of one track and where its bytes lie.
struct TrackChunk {
    std::uint64_t offset = 0;    // in the file
    std::uint64_t length = 0;    // its samples' bytes
    std::uint64_t card_pos = 0;  // where its first bytes lie on the card
    std::uint64_t first = 0;     // bytes from card_pos; the rest lies at rest_at
    std::uint64_t rest_at = 0;
    PlaceRule rule = PlaceRule::None;  // None: missing
    // The video chunks (indexes into VideoPlan::chunks) whose place put it
    // where it is, NO_SPAN for none: it is held only if their samples are.
    std::uint32_t vouched_by[2] = {NO_SPAN, NO_SPAN};
    bool held() const { return rule != PlaceRule::None; }
};

struct PlannedTrack {
    media::TrackKind kind = media::TrackKind::Other;
    char format[5] = {};
    bool video = false;               // the track the plan's chunks are of
    std::vector<TrackChunk> chunks;   // in table order
    std::uint32_t held() const;
};

// The held chunks of tracks other than the video track that lie wholly in
// the file's bytes [from, from + length), in file order: what a span of the
// video track left as filler still gives.
std::vector<const TrackChunk *> held_inside(const VideoPlan &plan, std::uint64_t from, std::uint64_t length);

// Fills `plan.tracks` once its video chunks are placed, and places the
// chunks of the other tracks. `moov_at` is where the moov box lies on the
// card, 0 when unknown. Reads a few card bytes to test sample shapes.
void place_tracks(const PlanInputs &inputs, const unsigned char *moov, std::uint64_t moov_size,
                  std::uint64_t moov_at, VideoPlan &plan);
