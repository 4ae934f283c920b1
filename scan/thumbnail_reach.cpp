#include "scan/thumbnail_reach.h"

#include "media/box.h"
#include "media/track.h"

#include <algorithm>

namespace {

// Samples decoded past the one-second frame's time: B-frame reordering
// holds two or three, a frame-threaded decoder up to one per thread.
constexpr std::uint32_t DECODER_DELAY_SAMPLES = 16;

// Where the edit list's first edit with media starts, in media time units;
// 0 without one. Empty edits only delay the picture and need no samples.
std::uint64_t edit_start(const media::Box &trak)
{
    const media::Box elst = media::descend(trak, {"edts", "elst"});
    if (!elst || elst.payload_size() < 8)
        return 0;
    const unsigned char *p = elst.payload();
    const bool wide = p[0] == 1;
    const std::uint64_t entry = wide ? 20 : 12;
    const std::uint64_t count = std::min<std::uint64_t>(media::be32(p + 4), (elst.payload_size() - 8) / entry);
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char *e = p + 8 + i * entry;
        const std::int64_t media_time = wide ? std::int64_t(media::be64(e + 8)) : std::int32_t(media::be32(e + 4));
        if (media_time >= 0)
            return std::uint64_t(media_time);
    }
    return 0;
}

// Samples whose decode time, from the stts runs, lies before `until`.
std::uint64_t samples_before(const media::Box &stts, std::uint64_t until, bool *known)
{
    *known = false;
    if (!stts || stts.payload_size() < 8)
        return 0;
    const unsigned char *p = stts.payload();
    const std::uint64_t runs = std::min<std::uint64_t>(media::be32(p + 4), (stts.payload_size() - 8) / 8);
    std::uint64_t time = 0, samples = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const std::uint64_t count = media::be32(p + 8 + i * 8), delta = media::be32(p + 12 + i * 8);
        if (delta == 0) {
            samples += count;
            continue;
        }
        const std::uint64_t fit = (until - time + delta - 1) / delta;
        if (fit <= count) {
            *known = true;
            return samples + fit;
        }
        samples += count;
        time += count * delta;
    }
    // The whole track lies before it: every sample.
    *known = runs != 0;
    return samples;
}

}  // namespace

std::uint64_t thumbnail_reach(const unsigned char *moov, std::uint64_t size, std::uint64_t longest)
{
    const media::Box root = moov ? media::whole_box(moov, size) : media::Box{};
    if (!root || !root.is("moov"))
        return 0;
    std::uint64_t reach = 0;
    media::each_child(root, [&](const media::Box &trak) {
        if (!trak.is("trak") || !trak.whole())
            return false;
        const media::Track track = media::Track::parse_trak(trak);
        if (track.kind() != media::TrackKind::Video || !track.has_samples() || track.timescale() == 0)
            return false;
        bool known = false;
        const std::uint64_t until = edit_start(trak) + track.timescale() + track.timescale() / 4;
        const std::uint64_t wanted = samples_before(media::descend(trak, {"mdia", "minf", "stbl", "stts"}), until, &known);
        if (!known)
            return true;
        const std::uint64_t last = std::min<std::uint64_t>(wanted + DECODER_DELAY_SAMPLES, track.sample_count());
        if (last == 0)
            return true;
        // The chunk that holds sample last - 1, and where that sample ends.
        const std::uint64_t target = last - 1;
        for (std::uint32_t j = 0; j < track.chunks().entries; ++j) {
            std::uint32_t first = 0, count = 0;
            if (!track.chunk_samples(j, &first, &count))
                return true;
            if (target >= std::uint64_t(first) + count)
                continue;
            if (target < first)
                return true;
            std::uint64_t end = chunk_offset(track.chunks(), j);
            for (std::uint32_t s = first; s <= target; ++s) {
                const std::uint32_t bytes = track.sample_size(s);
                if (bytes == 0)
                    return true;
                end += bytes;
            }
            reach = end <= longest ? end : 0;
            return true;
        }
        return true;
    });
    return reach;
}
