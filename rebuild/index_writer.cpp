#include "rebuild/index_writer.h"

#include "media/box.h"
#include "media/track.h"
#include "rebuild/table_boxes.h"
#include "scan/stream_signatures.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

using media::Box;
using media::child;
using tables::Bytes;
using tables::append;
using tables::box;
using tables::children;
using tables::copy;
using tables::put32;
using tables::put64;
using tables::timescale_of;

// A full box's header box with its duration set: mvhd, tkhd and mdhd keep
// it after version, flags and (version 1: 64-bit) times and ids, at
// `v0`/`v1` bytes into the payload.
Bytes with_duration(const Box &b, std::uint64_t v0, std::uint64_t v1, std::uint64_t duration)
{
    Bytes out = copy(b);
    if (!b || b.payload_size() < 4)
        return out;
    const bool wide = b.payload()[0] == 1;
    const std::uint64_t at = b.header + (wide ? v1 : v0);
    if (out.size() < at + (wide ? 8 : 4))
        return out;
    if (wide) {
        Bytes d;
        put64(d, duration);
        std::copy(d.begin(), d.end(), out.begin() + std::ptrdiff_t(at));
    } else {
        put_be32(out.data() + at, static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, 0xFFFFFFFFu)));
    }
    return out;
}

std::uint32_t movie_timescale(const Box &mvhd)
{
    return timescale_of(mvhd);  // laid out like mdhd up to the duration
}

// The most common sample duration of the sibling's stts.
std::uint32_t frame_duration(const Box &stts)
{
    if (!stts || stts.payload_size() < 8)
        return 0;
    const unsigned char *p = stts.payload();
    const std::uint64_t entries = std::min<std::uint64_t>(be32(p + 4), (stts.payload_size() - 8) / 8);
    std::uint64_t best_count = 0;
    std::uint32_t best = 0;
    for (std::uint64_t e = 0; e < entries; ++e) {
        const std::uint32_t count = be32(p + 8 + 8 * e), delta = be32(p + 12 + 8 * e);
        if (count > best_count && delta != 0) {
            best_count = count;
            best = delta;
        }
    }
    return best;
}

bool is_video_trak(const Box &trak)
{
    return media::Track::parse_trak(trak).kind() == media::TrackKind::Video;
}

// One track's samples as its tables list them.
struct Tables {
    std::vector<std::uint64_t> chunk_offsets;
    std::vector<std::uint32_t> per_chunk;
    std::uint32_t count = 0;
    std::uint32_t uniform_size = 0;       // every sample's, or 0: `sizes`
    std::vector<std::uint32_t> sizes;
    bool all_keys = true;                 // no sync sample table
    std::vector<std::uint32_t> keys;      // sample numbers from 1
    std::vector<tables::Run> offsets;     // composition offset runs; none when empty
    std::uint32_t delta = 0;              // every sample's duration
};

Bytes sample_tables(const Box &stsd, const Tables &t)
{
    Bytes stbl = copy(stsd);
    append(stbl, tables::stts({tables::Run{t.count, t.delta}}));
    if (!t.offsets.empty())
        append(stbl, tables::ctts(t.offsets, 0));
    if (!t.all_keys)
        append(stbl, tables::stss(t.keys));
    // Runs of chunks with as many samples each, of the first sample
    // description.
    std::vector<tables::ChunkRun> runs;
    for (std::size_t j = 0; j < t.per_chunk.size(); ++j)
        if (j == 0 || t.per_chunk[j] != t.per_chunk[j - 1])
            runs.push_back(tables::ChunkRun{static_cast<std::uint32_t>(j + 1), t.per_chunk[j], 1});
    append(stbl, tables::stsc(runs));
    append(stbl, tables::stsz(t.uniform_size, t.count, t.sizes));
    append(stbl, tables::chunk_offsets(t.chunk_offsets));
    return box("stbl", stbl);
}

// Where the sibling's track starts to be shown, in its media's time: its
// edit list's first edit that is no empty one; 0 without.
std::uint64_t first_media_time(const Box &trak)
{
    const Box elst = media::descend(trak, {"edts", "elst"});
    if (!elst || elst.payload_size() < 8)
        return 0;
    const unsigned char *p = elst.payload();
    const bool wide = p[0] == 1;
    const std::uint64_t entry = wide ? 20 : 12;
    const std::uint64_t entries = std::min<std::uint64_t>(be32(p + 4), (elst.payload_size() - 8) / entry);
    for (std::uint64_t e = 0; e < entries; ++e) {
        const unsigned char *q = p + 8 + e * entry;
        const std::int64_t time = wide ? std::int64_t(media::be64(q + 8)) : std::int32_t(be32(q + 4));
        if (time >= 0)
            return std::uint64_t(time);
    }
    return 0;
}

// A trak box of the sibling's with new tables: its header, an edit list
// that starts the presentation at `media_time` (none at 0), its media with
// the tables. Its movie duration goes to `movie_duration`. Composition
// offsets (`t.offsets`) put off every picture by the time the edit skips,
// so it skips none of the media's duration.
Bytes rebuilt_trak(const Box &trak, const Tables &t, std::uint64_t media_time, std::uint32_t movie_scale,
                   std::uint64_t *movie_duration)
{
    const Box tkhd = child(trak, "tkhd");
    const Box mdia = child(trak, "mdia");
    const Box mdhd = child(mdia, "mdhd");
    const Box hdlr = child(mdia, "hdlr");
    const Box minf = child(mdia, "minf");
    const Box stsd = media::descend(minf, {"stbl", "stsd"});
    const std::uint32_t media_scale = timescale_of(mdhd);
    // A sample may last no time: a camera's record ahead of each chunk.
    if (!tkhd || !hdlr || !stsd || media_scale == 0 || t.count == 0)
        return {};
    const std::uint64_t media_duration = std::uint64_t(t.count) * t.delta;
    const std::uint64_t skipped = t.offsets.empty() ? media_time : 0;
    const std::uint64_t shown = media_duration > skipped ? media_duration - skipped : 0;
    *movie_duration = shown * movie_scale / media_scale;

    Bytes minf_payload;
    for (const Box &b : children(minf))
        append(minf_payload, b.is("stbl") ? sample_tables(stsd, t) : copy(b));
    Bytes mdia_payload = with_duration(mdhd, 16, 24, media_duration);
    append(mdia_payload, copy(hdlr));
    append(mdia_payload, box("minf", minf_payload));

    Bytes trak_payload = with_duration(tkhd, 20, 28, *movie_duration);
    if (media_time != 0) {
        Bytes elst;
        put32(elst, 0);
        put32(elst, 1);
        put32(elst, static_cast<std::uint32_t>(std::min<std::uint64_t>(*movie_duration, 0xFFFFFFFFu)));
        put32(elst, static_cast<std::uint32_t>(std::min<std::uint64_t>(media_time, 0x7FFFFFFFu)));
        put32(elst, 0x00010000);  // rate 1.0
        append(trak_payload, box("edts", box("elst", elst)));
    }
    append(trak_payload, box("mdia", mdia_payload));
    return box("trak", trak_payload);
}

// The video track's tables from the walk. Pictures shown later than they
// are decoded wait `delay` frames, so that no composition offset is
// negative; the edit list starts the presentation at the first picture
// shown.
Tables video_tables(const std::vector<WalkedSample> &samples, const std::vector<std::uint32_t> &display,
                    std::uint32_t delta, std::uint64_t *delay)
{
    Tables t;
    t.delta = delta;
    t.count = static_cast<std::uint32_t>(samples.size());
    for (std::uint32_t i = 0; i < t.count; ++i) {
        t.chunk_offsets.push_back(samples[i].offset);
        t.per_chunk.push_back(1);
        t.sizes.push_back(samples[i].size);
        if (samples[i].key)
            t.keys.push_back(i + 1);
        else
            t.all_keys = false;
    }
    *delay = 0;
    for (std::uint32_t i = 0; i < t.count; ++i)
        if (i > display[i])
            *delay = std::max<std::uint64_t>(*delay, i - display[i]);
    if (*delay != 0)
        for (std::uint32_t i = 0; i < t.count; ++i) {
            // (display place + delay - decode place) frames.
            const std::uint32_t offset = static_cast<std::uint32_t>((display[i] + *delay - i) * delta);
            if (!t.offsets.empty() && t.offsets.back().value == offset)
                ++t.offsets.back().count;
            else
                t.offsets.push_back(tables::Run{1, offset});
        }
    return t;
}

Tables walked_tables(const WalkedTrack &w, std::uint32_t delta)
{
    Tables t;
    t.delta = delta;
    t.chunk_offsets = w.chunk_offsets;
    t.per_chunk = w.per_chunk;
    t.count = w.sample_count;
    t.uniform_size = w.uniform_size;
    t.sizes = w.sizes;
    return t;
}

}  // namespace

std::vector<unsigned char> write_index(const unsigned char *sibling, std::uint64_t size,
                                       const std::vector<WalkedSample> &samples,
                                       const std::vector<std::uint32_t> &display,
                                       const std::vector<WalkedTrack> &others, QStringList *left_out)
{
    if (!sibling || size < 8 || samples.empty() || display.size() != samples.size())
        return {};
    const Box moov = media::whole_box(sibling, size);
    if (!moov || !moov.is("moov"))
        return {};
    const Box mvhd = child(moov, "mvhd");
    std::vector<Box> traks;
    Box video;
    for (const Box &b : children(moov))
        if (b.is("trak")) {
            traks.push_back(b);
            if (!video && is_video_trak(b))
                video = b;
        }
    const std::uint32_t movie_scale = movie_timescale(mvhd);
    const std::uint32_t delta = frame_duration(media::descend(video, {"mdia", "minf", "stbl", "stts"}));
    if (!mvhd || !video || movie_scale == 0 || delta == 0)
        return {};

    std::uint64_t delay = 0, movie_duration = 0, longest = 0;
    const Bytes video_trak = rebuilt_trak(video, video_tables(samples, display, delta, &delay), delay * delta,
                                          movie_scale, &movie_duration);
    if (video_trak.empty())
        return {};
    longest = movie_duration;
    // The tracks in the sibling's order.
    Bytes moov_payload;
    Bytes traks_payload;
    for (std::uint32_t i = 0; i < traks.size(); ++i) {
        if (traks[i].at == video.at) {
            append(traks_payload, video_trak);
            continue;
        }
        for (const WalkedTrack &w : others) {
            if (w.trak != i)
                continue;
            // A sample that lasts the whole recording, in its track's time.
            const std::uint64_t whole = std::uint64_t(samples.size()) * delta
                                        * timescale_of(media::descend(traks[i], {"mdia", "mdhd"}))
                                        / std::max<std::uint32_t>(1, timescale_of(media::descend(video, {"mdia", "mdhd"})));
            const std::uint32_t sample_duration = w.whole_recording
                    ? std::uint32_t(std::min<std::uint64_t>(whole, 0xFFFFFFFFu))
                    : frame_duration(media::descend(traks[i], {"mdia", "minf", "stbl", "stts"}));
            const Bytes trak = rebuilt_trak(traks[i], walked_tables(w, sample_duration), first_media_time(traks[i]),
                                            movie_scale, &movie_duration);
            append(traks_payload, trak);
            if (!trak.empty()) {
                longest = std::max(longest, movie_duration);
            } else if (left_out) {
                const Box hdlr = media::descend(traks[i], {"mdia", "hdlr"});
                *left_out << (hdlr && hdlr.payload_size() >= 12
                                      ? QString::fromLatin1(reinterpret_cast<const char *>(hdlr.payload() + 8), 4)
                                      : QStringLiteral("?"));
            }
        }
    }
    moov_payload = with_duration(mvhd, 16, 24, longest);
    append(moov_payload, traks_payload);
    return box("moov", moov_payload);
}
