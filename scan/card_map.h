// The card map: every frame start and every moov box in the stream of the
// whole card, found by the reading pass in the same bytes it reads for its
// 32 KiB step tests. Everything after the reading pass (the analysis of a
// group's stretch, the rebuild) takes its frames and moov boxes from here
// instead of reading the card again.
#pragma once

#include "scan/byte_source.h"
#include "scan/escape_free_pages.h"
#include "scan/start_search.h"
#include "scan/stream_signatures.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class StepGrids;

// A frame length that does not fit 32 bits, or a frame with nothing after it.
constexpr std::uint32_t FRAME_LENGTH_FAR = 0xFFFFFFFFu;

struct MapFrame {
    std::uint64_t position;
    // Bytes to the next frame start or to the moov box that comes first,
    // FRAME_LENGTH_FAR when that is 4 GiB or more away (or for the last).
    std::uint32_t length;
    FrameSignature signature;
};

struct MapMoov {
    std::uint64_t position;
    // As its header gives it; a box whose header says it runs to the end of
    // its file has the size its children's walk gives once it is copied
    // (0 until then, and when it is not copied).
    std::uint64_t size;
    std::uint32_t copy;     // index into the copies, NO_COPY when not copied
};
constexpr std::uint32_t NO_COPY = 0xFFFFFFFFu;

// Ceilings, so a hostile card cannot take all memory: 8 Mi frames (128 MiB;
// a 256 GB card of 4K video at 120 frames/s holds about 3 Mi), 1 Mi moov
// boxes, and 64 MiB of moov copies (a one-hour recording's box is about
// 2 MB). Past them frames and boxes are counted; a box past the copy ceiling
// is still listed and read again when it is needed.
constexpr std::size_t MAP_FRAME_CEILING = std::size_t(1) << 23;
constexpr std::size_t MAP_MOOV_CEILING = std::size_t(1) << 20;
constexpr std::uint64_t MAP_COPY_CEILING = std::uint64_t(64) << 20;

class CardMap
{
public:
    struct Ceilings {
        std::size_t frames = MAP_FRAME_CEILING;
        std::size_t moovs = MAP_MOOV_CEILING;
        std::uint64_t copy_bytes = MAP_COPY_CEILING;
    };

    // Empties the map; the ceilings stay.
    void clear();
    void set_ceilings(const Ceilings &ceilings) { m_ceilings = ceilings; }

    const std::vector<MapFrame> &frames() const { return m_frames; }
    const std::vector<MapMoov> &moovs() const { return m_moovs; }
    // The bytes of a copied moov box (its `size` bytes), or null.
    const unsigned char *moov_copy(const MapMoov &moov) const;
    // Puts the box's `size` bytes into `out`: the copy, else read from
    // `source` (whose bytes end at `end`), else zeros when there is none.
    // Returns the bytes that could not be read.
    std::uint64_t moov_bytes(const MapMoov &moov, ByteSource *source, std::uint64_t end, unsigned char *out) const;

    // Puts the box's bytes together anew (a box the file system cut in
    // two, its rest found elsewhere): same size, other bytes.
    void mend_copy(std::size_t moov, std::vector<unsigned char> bytes);

    // Indexes [first, last) of the frames, and of the moov boxes, that
    // start in [from, to).
    std::pair<std::size_t, std::size_t> frames_in(std::uint64_t from, std::uint64_t to) const;
    std::pair<std::size_t, std::size_t> moovs_in(std::uint64_t from, std::uint64_t to) const;

    // Every position below this was searched.
    std::uint64_t searched_end() const { return m_searched_end; }
    // Whether every start below `to` is in the map: searched that far, or
    // searched to the end of the card, past which nothing starts.
    bool covers(std::uint64_t to) const { return to <= m_searched_end || m_card_end; }
    std::uint64_t frames_dropped() const { return m_frames_dropped; }
    std::uint64_t moovs_dropped() const { return m_moovs_dropped; }
    std::uint64_t moovs_not_copied() const { return m_not_copied; }
    bool card_end() const { return m_card_end; }
    const std::vector<std::vector<unsigned char>> &copies() const { return m_copies; }
    // The pages the reading pass found free of 00 00 0x.
    const EscapeFreePages &escape_free() const { return m_escape_free; }
    // Memory the map holds.
    std::size_t bytes() const;

    // Everything a map holds, as a session file keeps it.
    struct Contents {
        std::vector<MapFrame> frames;
        std::vector<MapMoov> moovs;
        std::vector<std::vector<unsigned char>> copies;
        std::uint64_t searched_end = 0;
        bool card_end = false;
        std::uint64_t frames_dropped = 0;
        std::uint64_t moovs_dropped = 0;
        std::uint64_t not_copied = 0;
        std::vector<EscapeFreePages::Words> escape_free;
    };
    // Takes the contents of a map an earlier run built; the ceilings stay.
    void restore(Contents contents);

private:
    friend class CardMapBuilder;
    Ceilings m_ceilings;
    std::vector<MapFrame> m_frames;
    std::vector<MapMoov> m_moovs;
    std::vector<std::vector<unsigned char>> m_copies;
    std::uint64_t m_copied_bytes = 0;
    std::uint64_t m_searched_end = 0;
    bool m_card_end = false;
    std::uint64_t m_frames_dropped = 0;
    std::uint64_t m_moovs_dropped = 0;
    std::uint64_t m_not_copied = 0;
    EscapeFreePages m_escape_free;
};

// The map of the scan source, built by the reading pass; it lives until the
// next scan starts.
extern CardMap card_map;

// Builds a map from consecutive buffers of one stream. The stream is
// searched as a whole: a start that crosses from one buffer into the next
// is found, and a moov box that runs on through later buffers is copied
// whole.
class CardMapBuilder
{
public:
    struct PendingCopy {
        std::size_t moov;  // index in the map's boxes
        std::uint32_t copy;
        std::uint64_t position;
        std::uint64_t done;
        bool to_end;       // its size comes from its children once copied
        // 1..7: the box's own header was cut this many bytes in; its first
        // bytes are another part of the card's (scan/moov_rest.h)
        std::uint8_t header_cut = 0;
    };
    // Where a builder stands between two buffers, so that another one can
    // go on from there with the map it built.
    struct State {
        std::uint64_t at = 0;
        std::vector<unsigned char> seam;  // the last START_SPAN bytes fed; empty before the first
        bool frame_open = false;
        std::vector<PendingCopy> pending;
    };

    // The map is emptied; `start` is the stream position of the first byte.
    CardMapBuilder(CardMap &map, std::uint64_t start);
    // Goes on building `map`, restored as it stood at `state`. A state that
    // does not fit the map (boxes or copies it does not hold) starts nothing
    // of its pending copies.
    CardMapBuilder(CardMap &map, const State &state);
    State state() const;
    // The cluster grids the stream lies on: with them, a moov box whose
    // first child's header a cluster boundary cuts is taken as well, its
    // rest to be found later. Without them only whole headers are taken.
    void set_grids(const StepGrids *grids) { m_grids = grids; }
    // The next `len` bytes of the stream (at least START_SPAN).
    void feed(const unsigned char *buf, std::size_t len);
    // Ends the stream. At the end of the card, the last bytes are searched
    // as if zeros followed them and copies that ran past the end keep zeros
    // there, as a read past the end gives. Elsewhere (a stretch, a cancelled
    // pass) the last START_SPAN bytes stay unsearched and a box that runs on
    // is dropped from the copies, to be read when it is needed.
    void finish(bool card_end);

private:
    // A copy is whole, or `settled` says the size its bytes so far gave.
    void copied(const PendingCopy &c, std::uint64_t settled = 0);
    // Where the walk of the copy's children ends; `passed` says whether one
    // of them ended at `passing`.
    static std::uint64_t children_end(const std::vector<unsigned char> &copy, std::uint64_t passing = 0,
                                      bool *passed = nullptr);
    static std::uint64_t cut_header_size(std::vector<unsigned char> &copy, unsigned k, std::uint64_t held);
    void on_start(const unsigned char *b, std::uint64_t position, StreamStart kind);
    // Bytes from `position` to the next boundary of the grids.
    std::uint64_t boundary_in(std::uint64_t position) const;
    void take_moov(std::uint64_t position, std::uint64_t header_size, unsigned header_cut);
    // The boxes of positions [at, at + positions) of `b` whose own header a
    // boundary of the grids cuts, told by their rest; taken in turn with
    // the other starts, up to a position.
    void header_cuts_in(const unsigned char *b, std::uint64_t at, std::size_t positions);
    void take_header_cuts(std::uint64_t upto);
    void carry(const unsigned char *buf, std::uint64_t at, std::size_t len);
    void end_frame(std::uint64_t at);

    CardMap &m_map;
    std::uint64_t m_at;                  // stream position of the next byte fed
    unsigned char m_seam[2 * START_SPAN]; // the last START_SPAN bytes fed, then the next ones
    bool m_have_seam = false;
    bool m_frame_open = false;           // the last frame has no length yet
    std::vector<PendingCopy> m_pending;  // moov boxes still being copied
    // The buffer being fed, for copies that begin inside it.
    const unsigned char *m_buf = nullptr;
    std::uint64_t m_buf_at = 0;
    std::size_t m_buf_len = 0;
    const StepGrids *m_grids = nullptr;
    struct HeaderCut {
        std::uint64_t position;
        unsigned k;
    };
    std::vector<HeaderCut> m_header_cuts;  // in the bytes being searched, by position
    std::size_t m_next_cut = 0;
};
