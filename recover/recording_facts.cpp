/*
 * Reads a recording's duration, codec, picture size, frame count and frame rate out of a moov box
 * held in memory. The movie's duration comes from mvhd. The video track is the whole trak whose
 * track parses as video, and its tkhd gives the size. The frame count comes from stsz, or from
 * stts when stsz gives none. mdhd gives the frame rate, and the duration as well when mvhd gave
 * none. A field whose box is missing or too short keeps the value RecordingFacts starts with.
 */
#include "recover/recording_facts.h"

#include "media/box.h"
#include "media/track.h"

#include <cstring>

namespace {

using media::Box;
using media::child;

// Timescale and duration of an mvhd or mdhd payload (version 0 or 1).
bool time_of(const Box &header, std::uint32_t *timescale, std::uint64_t *duration)
{
    if (!header || header.payload_size() < 4)
        return false;
    const unsigned char *p = header.payload();
    // Version 1 carries 64-bit creation and modification times, so after the 4 bytes of version
    // and flags the timescale sits at 20 and a 64-bit duration at 24; version 0 puts them at 12
    // and 16, the duration being 32-bit.
    if (p[0] == 1) {
        if (header.payload_size() < 4 + 16 + 4 + 8)
            return false;
        *timescale = media::be32(p + 20);
        *duration = media::be64(p + 24);
    } else {
        if (header.payload_size() < 4 + 8 + 4 + 4)
            return false;
        *timescale = media::be32(p + 12);
        *duration = media::be32(p + 16);
    }
    // A zero timescale counts as failure, so milliseconds never divides by zero.
    return *timescale != 0;
}

// Samples the stts entries add up to; the count is bounded by the box.
std::uint64_t stts_samples(const Box &stts)
{
    if (!stts || stts.payload_size() < 8)
        return 0;
    const std::uint64_t entries = media::be32(stts.payload() + 4);
    // Each entry takes 8 bytes (a sample count, then a delta). fit caps the loop at the entries
    // the payload really holds: a 24-byte payload fits 2, whatever count it claims.
    const std::uint64_t fit = (stts.payload_size() - 8) / 8;
    std::uint64_t samples = 0;
    for (std::uint64_t i = 0; i < entries && i < fit; ++i)
        samples += media::be32(stts.payload() + 8 + 8 * i);
    return samples;
}

// Milliseconds of `duration` units at `timescale` per second; 0 for more
// than a year, which no camera records in one file.
std::uint64_t milliseconds(std::uint64_t duration, std::uint32_t timescale)
{
    const std::uint64_t seconds = duration / timescale;
    if (seconds > 366ull * 24 * 3600)
        return 0;
    // Whole seconds and the remainder are converted separately, so duration is never multiplied by
    // 1000: 90090 units at 30000 give 3 s and 90 units, 3000 + 3 = 3003 ms.
    return seconds * 1000 + duration % timescale * 1000 / timescale;
}

}  // namespace

RecordingFacts recording_facts(const unsigned char *moov, std::uint64_t size)
{
    RecordingFacts facts;
    const Box box = media::whole_box(moov, size);
    if (!box || !box.is("moov"))
        return facts;

    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    if (time_of(child(box, "mvhd"), &timescale, &duration))
        facts.duration_ms = milliseconds(duration, timescale);

    Box trak;
    // The callback keeps a whole trak whose track parses as video and returns true for it, false
    // for any other child.
    media::each_child(box, [&](const Box &b) {
        if (!b.is("trak") || !b.whole() || media::Track::parse_trak(b).kind() != media::TrackKind::Video)
            return false;
        trak = b;
        return true;
    });
    if (!trak)
        return facts;
    facts.codec = media::Track::parse_trak(trak).codec();

    const Box tkhd = child(trak, "tkhd");
    // Width and height, 16.16 fixed point, close the box after the matrix.
    const std::uint64_t dims = tkhd && tkhd.payload()[0] == 1 ? 88 : 76;
    if (tkhd && tkhd.payload_size() >= dims + 8) {
        facts.width = media::be32(tkhd.payload() + dims) >> 16;
        facts.height = media::be32(tkhd.payload() + dims + 4) >> 16;
    }

    const Box mdia = child(trak, "mdia");
    const Box stbl = media::descend(mdia, {"minf", "stbl"});
    const Box stsz = child(stbl, "stsz");
    // The stsz sample count follows the version, flags and sample size; a zero count, or no stsz
    // at all, falls back to summing stts.
    std::uint64_t frames = stsz && stsz.payload_size() >= 12 ? media::be32(stsz.payload() + 8) : 0;
    if (frames == 0)
        frames = stts_samples(child(stbl, "stts"));
    facts.frames = frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(frames);

    std::uint32_t track_scale = 0;
    std::uint64_t track_duration = 0;
    // Frames per track second: 300 frames over 300300 units at 30000 per second give about 29.97.
    if (time_of(child(mdia, "mdhd"), &track_scale, &track_duration) && track_duration > 0 && frames > 0)
        facts.frame_rate = double(frames) * track_scale / double(track_duration);
    if (facts.duration_ms == 0 && track_scale != 0)
        facts.duration_ms = milliseconds(track_duration, track_scale);
    return facts;
}
