// The plan of one rebuilt video: which bytes make its file, worked out once
// from the card map and the frame index, so that the work copy, the
// recovery and a second recovery write it without analysing again.
//
// Layout, S the ftyp size, O(j) the chunk offsets of the video track:
//   0        ftyp box from the piece's position
//   S        the recording's own bytes up to O(0) when the card holds them
//            after the ftyp box (boxes such as "free", then its mdat header,
//            perhaps the camera's data); else an mdat header and zeros
//   O(j)     chunk j: where the finder (chunk_finder.h) found its bytes; for
//            a recording whose chunks no frame start leads, where its
//            samples' NAL chains walk, at the file's spacing or in the next
//            piece (piece_search.h); else filler: the last chunk written
//            before it, then zeros
//   O(C)     the moov box; the mdat box's size is filled in to end there
// A table of N entries gives N - 1 chunks and the moov box in the place of
// the last, unless the last chunk's bytes are found running up to a moov box
// of this piece's size: then they are planned and the moov box follows them.
// A recording that wrote its moov box first keeps it in its head, and its
// last chunk runs to the end its mdat header gives.
#pragma once

#include "rebuild/chunk_finder.h"
#include "rebuild/place_rule.h"
#include "rebuild/plan_inputs.h"
#include "rebuild/track_places.h"
#include "scan/found_names.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// A chunk of the file and where its bytes come from.
struct PlannedChunk {
    std::uint64_t offset = 0;   // in the file
    std::uint64_t card_pos = 0; // where its first bytes lie on the card
    std::uint32_t length = 0;   // bytes of the file
    std::uint32_t first = 0;    // bytes from card_pos; the rest (a split chunk) lies at `rest_at`
    std::uint64_t rest_at = 0;
    ChunkSource::Kind located = ChunkSource::None;  // None: filler
    PlaceRule rule = PlaceRule::None;               // the rule that placed it
    bool skipped = false;       // would overlap the file's header: left out
};

// Whether the chunk's bytes are all the recording's own: placed, not from a
// sample past a head another file wrote over (its offset and card position
// are then those of that sample).
inline bool placed_whole(const PlannedChunk &c)
{
    return !c.skipped && c.located != ChunkSource::None && c.rule != PlaceRule::AfterWrittenOver;
}

// Where a plan's moov box comes from.
enum class IndexOrigin {
    Recorded,  // the recording's own, found on the card
    Rebuilt,   // made anew from a sibling's: the recording's was never written
    None,      // none could be made: the samples go out as a raw stream
};

struct VideoPlan {
    QString error;                    // why no file can be made; empty when one can
    IndexOrigin index = IndexOrigin::Recorded;
    VideoCodec codec = VideoCodec::None;  // of the video track, as far as it is known
    std::uint64_t piece = 0;          // Q, the ftyp box's position
    std::uint64_t head_length = 0;    // bytes copied from Q: the ftyp box, or all up to O(0)
    std::vector<unsigned char> head;  // written instead, when the file's start was written over
    bool lead_kept = false;           // the bytes before the first chunk are the recording's own
    bool moov_in_head = false;        // and hold its moov box (written first): none is added after the data
    std::uint64_t mdat_at = 0;        // offset of the mdat header in the file
    std::uint32_t mdat_header = 8;    // 8, or 16 with a 64-bit size
    std::uint64_t data_start = 0;     // where chunks may begin
    std::vector<PlannedChunk> chunks; // in table order; the last may be the tail
    // Every chunk of every track, the video track's as `chunks` place them
    // (track_places.h); empty without a moov box.
    std::vector<PlannedTrack> tracks;
    std::uint32_t table_chunks = 0;   // N - 1: the chunks the table asks for
    bool tail = false;                // the last chunk is planned, running up to where the data
                                      // ends (located, or missing where its tables put it)
    bool table_cut = false;           // the chunk table ended early: it claimed more than
                                      // it holds, or its offsets went backwards
    std::uint64_t walk_end = 0;       // O(j) after the last chunk walked, 0 without chunks
    bool index_spoiled = false;       // the moov box does not hold together (cut, and not mended)
    std::vector<unsigned char> moov;  // the moov box, as it stood on the card
    std::uint64_t unreadable = 0;     // bytes read while planning that read as zeros
    std::uint64_t checked = 0;        // bytes read to check chunks while planning
    // Of a recording walked without its index: the handler types of the
    // sibling's tracks whose samples could not be told apart ("meta",
    // "tmcd"), which the file comes back without.
    QStringList tracks_left_out;

    // Where the moov box goes when the file holds its first `limit`
    // chunks of the table (all of them when the plan has no more).
    std::uint64_t moov_at(std::uint32_t limit) const;
    // The chunks written for that limit.
    std::uint32_t chunks_for(std::uint32_t limit) const;
};

// Plans the piece at Q with the V-byte moov box at `moov` (V at most
// MOOV_BUF_SIZE). Takes the frames it uses out of the inputs' frame
// indexes, so that the next piece of the group cannot use them again;
// chunks outside the group's stretch are looked for among the card's
// frames when the inputs hold them. `moov_at` is where the box lies on the
// card (0: unknown).
// With `start_lost`, the file's first clusters were written over: its
// head is made anew and its chunks are looked for all the same.
// `told` are the extents, in file order, that the card's file systems give
// for a file starting at Q (scan/found_names.h): tried before any other
// place, and taken only where the samples hold.
using ToldExtents = std::vector<CardExtent>;
VideoPlan plan_video(const PlanInputs &inputs, std::uint64_t Q, const unsigned char *moov, std::uint64_t moov_size,
                     std::uint64_t moov_at = 0, bool start_lost = false, const std::vector<ToldExtents> &told = {});

// The plans of the scan's videos, by file number; they live until the next
// scan makes its own.
extern std::vector<VideoPlan> video_plans;
