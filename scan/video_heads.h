// Video thumbnails made while the reading pass runs, without reading the
// card again: the pass keeps the first bytes of every recording it finds a
// start of, and when a moov box has passed, ffmpeg makes the picture at one
// second from the box and the head before it, laid out as they lie on the
// card. Whoever plans the videos later takes each picture whose bytes are
// the ones its plan gives (recover/head_match.h); the others are made from
// the plan.
#pragma once

#include "scan/head_layout.h"
#include "scan/card_map.h"
#include "scan/video_thumbnails.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// A recording's first bytes are kept from its start up to the next find on
// the grid, and at most this many: the first 1.25 s of a 4K recording at
// 100 Mbit/s and its decoder's delay. The first recording that starts
// inside them does not end them: it may be a proxy written in turns with
// this one.
constexpr std::uint64_t HEAD_KEEP_MOST = 24u * 1024 * 1024;
// Memory the kept bytes hold at once; passed by one head's growth at most
// (HEAD_KEEP_MOST), which drops the oldest heads at once. A head whose box
// has not come when a new one does not fit is dropped (the oldest first);
// its video's thumbnail is made from its plan, reading the card.
constexpr std::uint64_t HEADS_CEILING = 96u * 1024 * 1024;
// Inputs waiting for ffmpeg in the work folder. Past this the reading pass
// waits for the runs: the folder must not fill with a busy card's heads.
constexpr std::size_t HEAD_RUNS_QUEUED_MOST = 128;
// Heads tried for a box, nearest first: its own recording's, and the
// proxy written in turns with it.
constexpr int HEADS_TRIED_PER_BOX = 3;

struct HeadLimits {
    std::uint64_t keep_most = HEAD_KEEP_MOST;
    std::uint64_t ceiling = HEADS_CEILING;
    int parallel = 0;  // ffmpeg runs at once, 0: one per core
};

// A picture made from a head and a box.
struct HeadThumbnail {
    std::uint64_t start;      // the head's position on the card
    std::uint64_t box;        // the moov box's
    std::uint64_t box_size;
    std::uint64_t box_hash;   // of the box's bytes, as the map had them
    std::uint64_t reach;      // file bytes from the start the decode may read
    std::vector<HeadExtent> extents;  // where the card holds those bytes, in file order
    QString picture;          // where ffmpeg writes it
};

// FNV-1a over a box's bytes: tells whether a plan kept the box as it was.
std::uint64_t box_hash(const unsigned char *bytes, std::uint64_t size);

class VideoHeads
{
public:
    // For a source that ends at `end`; pictures go into the work folder.
    explicit VideoHeads(std::uint64_t end, HeadLimits limits = {});

    // From the reading pass, after the steps of a chunk were tested and the
    // card map was fed its bytes: as PhotoWork::take_chunk.
    void take_chunk(const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t len,
                    const std::vector<std::uint64_t> &finds);
    // The reading pass is over: the boxes it left waiting are paired.
    void end_of_reading();

    const std::vector<HeadThumbnail> &made() const { return m_made; }
    // Waits until ffmpeg is done with picture c (made()[c]).
    void wait(std::size_t c) { m_runs.wait(std::uint32_t(c)); }
    bool done(std::size_t c) const { return m_runs.done(std::uint32_t(c)); }
    // Looks at the runs, and tells the pictures whose runs have ended.
    void poll()
    {
        m_runs.poll();
        tell_pictures();
    }
    void set_while_waiting(std::function<void()> hook) { m_runs.set_while_waiting(std::move(hook)); }
    // Called on the reading pass's thread for each picture ffmpeg has
    // written, while the pass reads and after it, as long as no video has
    // claimed the picture: the recording can be shown long before the plans
    // give it a number. A claimed picture is told by its video's plan.
    void set_on_picture(std::function<void(const HeadThumbnail &)> hook) { m_on_picture = std::move(hook); }
    // Picture c goes to a video; pictures no video claims are removed when
    // this ends.
    void claim(std::size_t c) { m_claimed.at(c) = true; }
    ~VideoHeads();
    VideoHeads(const VideoHeads &) = delete;
    VideoHeads &operator=(const VideoHeads &) = delete;
    // Heads dropped at the ceiling; boxes no head was kept for, or whose
    // thumbnail reaches past the bytes kept.
    std::uint64_t dropped() const { return m_dropped; }
    std::uint64_t unmatched_boxes() const { return m_unmatched; }
    std::uint64_t kept_peak() const { return m_peak; }

private:
    struct Head {
        std::uint64_t start;
        std::vector<unsigned char> bytes;
        bool open = true;  // runs on into the next chunk
        // How far the recordings that start nearest before and after this
        // one lie from it (0: none); the later one did not end the head.
        std::uint64_t earlier_start = 0, later_start = 0;
    };
    void extend(Head &head, const unsigned char *buf, std::uint64_t chunk_start, std::uint64_t chunk_end,
                const std::vector<std::uint64_t> &finds, const std::vector<std::uint64_t> &fresh);
    void take_boxes(std::uint64_t passed);
    void retry_waiting();
    void pair(std::size_t box);
    void make(const Head &head, std::size_t box, const unsigned char *copy, std::uint64_t reach,
              const std::vector<HeadExtent> &extents);
    // A box whose tables do not hold, put back together from the heads.
    enum class Mend { Whole, Mended, Wait, None };
    Mend mend(const MapMoov &b, const unsigned char *copy, std::vector<unsigned char> *mended) const;
    // Drops the oldest heads while the ceiling is passed; returns how many.
    std::size_t drop_beyond_ceiling();
    // Tells the pictures whose runs ended since the last look.
    void tell_pictures();

    std::uint64_t m_end;
    HeadLimits m_limits;
    std::uint32_t m_starts_seen = 0, m_qts_seen = 0;
    std::size_t m_boxes_seen = 0;
    std::deque<Head> m_heads;            // by position
    std::uint64_t m_last_start = 0;      // the latest recording's start, +1 (0: none yet)
    std::vector<std::size_t> m_waiting;  // boxes whose head was still open
    std::uint64_t m_kept = 0, m_peak = 0, m_dropped = 0, m_unmatched = 0;
    std::vector<HeadThumbnail> m_made;
    std::vector<bool> m_claimed;
    std::size_t m_waited = 0;  // pictures waited for while reading
    std::function<void(const HeadThumbnail &)> m_on_picture;
    std::vector<std::size_t> m_untold;  // pictures whose runs had not ended at the last look
    VideoThumbnails m_runs;
};
